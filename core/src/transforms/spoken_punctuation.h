#pragma once
// Spoken punctuation: "comma", "full stop", "new line" … said as commands
// become marks and breaks; a break said first or last is handed back beside the text.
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

}  // namespace zidivar_lib::transforms
