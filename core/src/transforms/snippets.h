#pragma once
// Snippets: a saved block of text inserted where the user says its trigger.
// The last pass before the final trim, so it sees the words as they will be
// delivered and its expansions are left as stored.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

struct SnippetResult {
  std::string text;
  std::vector<SnippetFired> fired;    // one per trigger variant, in order of first expansion
  std::vector<SnippetSpan> spans;     // where each expansion sits, sorted by start
  std::vector<CorrectionMark> marks;  // the dictionary marks, moved past the expansions
};

// `marks` are the dictionary marks on `text`; those on a trigger are dropped.
SnippetResult apply_snippets(std::string_view text, std::span<const Snippet> snippets,
                             std::vector<CorrectionMark> marks);

}  // namespace zidivar_lib::transforms
