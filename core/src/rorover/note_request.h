#pragma once
// What the notes window is asked to open, waiting in the one-slot
// PendingNote until the window's page collects it. The request never rides
// on an event: a note id is the note's file name, and so its title.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "lib/dispatch_decode.h"
#include "rorover/state.h"

namespace zidivar_lib::rorover {

struct NewNote {
  bool operator==(const NewNote&) const = default;
};
struct ExistingNote {
  std::string id;
  bool operator==(const ExistingNote&) const = default;
};

// {"note":"new"} or {"note":"existing","id":…}; no request is null.
struct NoteRequest {
  std::variant<NewNote, ExistingNote> which;
  bool operator==(const NoteRequest&) const = default;
};

Json to_json(const NoteRequest& request);
std::expected<NoteRequest, std::string> decode_json(const Json& value, std::type_identity<NoteRequest>);

// Replaces whatever waited: the slot holds one request.
void queue_note_request(PendingNote& pending, NoteRequest request);

// The waiting request, handed to exactly one caller; the slot is empty after.
std::optional<NoteRequest> take_pending_note(PendingNote& pending);

}  // namespace zidivar_lib::rorover
