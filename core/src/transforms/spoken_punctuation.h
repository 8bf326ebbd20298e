#pragma once
// Spoken punctuation: "comma", "full stop", "new line" … said as commands
// become marks and breaks; a break said first or last is handed back beside
// the text. A command is converted only where the words around it show it was
// said as one ("a comma key", "the trial period" keep their words).
#include <span>
#include <string>
#include <string_view>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

struct SpokenPunctuationResult {
  std::string text;
  LineBreak leading_break = LineBreak::none;
  LineBreak trailing_break = LineBreak::none;
  bool ended_with_break = false;  // a break command ended the text and was not written
};

SpokenPunctuationResult format_spoken_punctuation(std::string_view text, std::span<const Snippet> snippets,
                                                  DeliveryKind kind);

// The word helpers the spoken list pass shares.

// The run of word characters at the start (or end) of the text; empty when it
// starts (or ends) with another character.
std::string_view leading_word(std::string_view text);
std::string_view trailing_word(std::string_view text);

// A word said right after a command that shows the command word is talked
// about ("comma key", "period of time"), ignoring ASCII case.
bool is_next_word_guard(std::string_view word);
// A word said right before a command that makes it a noun ("the period",
// "Oxford comma", "add comma"), ignoring ASCII case.
bool is_previous_word_guard(std::string_view word);

// Whether one of the snippets' trigger variants, trimmed of white space and
// ASCII punctuation, is the phrase (ignoring ASCII case); the snippet then wins.
bool is_snippet_trigger(std::string_view phrase, std::span<const Snippet> snippets);

// A word holding a hyphen-minus, or both an ASCII digit and a letter ("mp3").
bool is_compound_token(std::string_view word);

}  // namespace zidivar_lib::transforms
