#pragma once
// What the transforms report beside the text, and the words that describe
// where the text is going. Offsets are bytes of the UTF-8 text.
#include <cstdint>
#include <string>
#include <vector>

namespace zidivar_lib::transforms {

// Made when a dictation starts. Exactly `typed_delivery` when nothing is known
// of the application in front; `terminal` is set for a terminal in front.
struct TargetProfile {
  static constexpr std::uint32_t terminal = 1u << 0;
  static constexpr std::uint32_t strip_model_punctuation = 1u << 8;
  static constexpr std::uint32_t typed_delivery = 1u << 16;

  std::uint32_t bits = typed_delivery;

  constexpr bool has(std::uint32_t bit) const { return (bits & bit) != 0; }
};

enum class DeliveryKind : std::uint8_t {
  not_delivered = 0,    // only filed in the history
  whole_dictation = 1,  // a whole Polished transcript, delivered at once
  dictation_piece = 2,  // a Live chunk, a long Polished dictation's segment, or the final flush
};

enum class LineBreak : std::uint8_t { line = 0, paragraph = 1, none = 2 };

// One dictionary hit: the variant as the user typed it, never the words the model wrote.
struct Substitution {
  std::string from;
  std::string to;
  std::uint64_t count = 1;
  bool operator==(const Substitution&) const = default;
};

// One snippet trigger variant that expanded, as the user typed it; never the expansion.
struct SnippetFired {
  std::string trigger;
  std::uint64_t count = 1;
  bool operator==(const SnippetFired&) const = default;
};

// [start, end) of the text holds a replacement; `pair` indexes `corrections`.
struct CorrectionMark {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t pair = 0;
  bool operator==(const CorrectionMark&) const = default;
};

// [start, end) of the text holds `text`, the part of the expansion it covers,
// so a later reader can confirm the span still holds it; `pair` indexes `snippets_fired`.
struct SnippetSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t pair = 0;
  std::string text;
  bool operator==(const SnippetSpan&) const = default;
};

struct TransformOutput {
  std::string text;                           // trimmed of white space at both ends
  std::vector<Substitution> corrections;      // in order of first hit
  std::vector<CorrectionMark> marks;          // sorted by start
  std::vector<SnippetFired> snippets_fired;   // in order of first expansion
  std::vector<SnippetSpan> snippet_spans;     // sorted by start
  std::vector<std::string> heard_fillers;     // filler entries that removed something
  std::vector<std::string> heard_backtracks;  // trigger phrases that took something back
  std::uint64_t fillers_removed = 0;
  std::uint64_t backtracks_applied = 0;
  LineBreak leading_break = LineBreak::none;   // said before any words
  LineBreak trailing_break = LineBreak::none;  // said last in a dictation piece
};

// The history row's account of a dictation. Its marks are in UTF-16 units of
// the row's text, which only the row builder knows, so fix_summary leaves them
// to it.
struct FixSummary {
  std::vector<Substitution> corrections;
  std::uint64_t snippets = 0;  // expansions in all
  std::vector<SnippetFired> snippets_fired;
  std::uint64_t tidied = 0;  // fillers removed and backtracks applied
  std::vector<CorrectionMark> marks;
  std::vector<CorrectionMark> snippet_marks;
};

// Everything of the summary but its two mark lists.
FixSummary fix_summary(const TransformOutput& output);

}  // namespace zidivar_lib::transforms
