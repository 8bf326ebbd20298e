#pragma once
// Deleting and pinning notes. A deletion answers what stayed on disk instead
// of claiming success, and remembers a deletion that left text behind, so the
// note keeps offering a retry. A pin belongs to the note's file name.
#include <expected>
#include <optional>
#include <string>

#include "lib/state_registry.h"

namespace zidivar_lib::rorover {

inline constexpr std::string_view pin_gone_sentence =
    "ZidiVar couldn't pin that note — it's no longer in your notes folder.";
inline constexpr std::string_view pin_unrecordable_sentence =
    "ZidiVar couldn't pin that note — its filename isn't something it can record.";

// Null when the note's text is off the disk, else what stayed there.
std::optional<std::string> delete_note(StateRegistry& state, const std::string& id);

std::optional<std::string> delete_note_failed(std::string_view why);

// The pin state asked for, once it is recorded.
std::expected<bool, std::string> set_note_pinned(StateRegistry& state, const std::string& id, bool pinned);
std::expected<bool, std::string> set_note_pinned_failed(std::string_view why);

}  // namespace zidivar_lib::rorover
