#pragma once
// The words around a spoken command that tell a command from the same words
// used in a sentence, shared by the spoken punctuation and list passes.
#include <optional>
#include <span>
#include <string_view>

#include "transforms/config.h"

namespace zidivar_lib::transforms {

// Said right after a command, these show the command word is talked about
// ("comma key", "period of time").
extern const std::span<const std::string_view> next_word_guards;
// Said right before a command, these make it a noun ("the period", "add comma").
extern const std::span<const std::string_view> previous_word_guards;

// Equal bytes with A–Z folded, so equal lengths.
bool equals_folded(std::string_view a, std::string_view b);
bool in_word_table(std::string_view word, std::span<const std::string_view> table);

// The run of word characters at the start (end) of `text`; nothing when the
// text is empty or starts (ends) with another character.
std::optional<std::string_view> leading_word(std::string_view text);
std::optional<std::string_view> trailing_word(std::string_view text);

// A trigger variant of some snippet, trimmed of spaces and punctuation, is
// this phrase: the snippet then wins over a command with the same words.
bool is_snippet_trigger(std::string_view phrase, std::span<const Snippet> snippets);

// Holds a hyphen, or both an ASCII digit and a letter ("mp3", "well-known").
bool is_compound_token(std::string_view word);

}  // namespace zidivar_lib::transforms
