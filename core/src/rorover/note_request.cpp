#include "rorover/note_request.h"

#include <memory>
#include <utility>

#include "lib/json_limits.h"

namespace zidivar_lib::rorover {

Json to_json(const NoteRequest& request) {
  Json out = Json::object();
  if (const auto* existing = std::get_if<ExistingNote>(&request.which)) {
    out["note"] = "existing";
    out["id"] = existing->id;
  } else {
    out["note"] = "new";
  }
  return out;
}

std::expected<NoteRequest, std::string> decode_json(const Json& value, std::type_identity<NoteRequest>) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "internally tagged enum NoteRequest"));
  const auto tag = value.find("note");
  if (tag == value.end()) return std::unexpected(std::string("missing field `note`"));
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  const std::string& kind = tag->get_ref<const std::string&>();
  if (kind == "new") return NoteRequest{NewNote{}};
  if (kind == "existing") {
    const auto id = value.find("id");
    if (id == value.end()) return std::unexpected(std::string("missing field `id`"));
    if (!id->is_string()) return std::unexpected(invalid_type(*id, "a string"));
    return NoteRequest{ExistingNote{id->get<std::string>()}};
  }
  return std::unexpected("unknown variant `" + at_most(kind, quoted_name_bytes) + "`, expected `new` or `existing`");
}

void queue_note_request(PendingNote& pending, NoteRequest request) {
  pending.set(std::make_shared<const NoteRequest>(std::move(request)));
}

std::optional<NoteRequest> take_pending_note(PendingNote& pending) {
  auto taken = pending.with([](std::shared_ptr<const NoteRequest>& slot) { return std::exchange(slot, nullptr); });
  if (!taken) return std::nullopt;
  return *taken;
}

}  // namespace zidivar_lib::rorover
