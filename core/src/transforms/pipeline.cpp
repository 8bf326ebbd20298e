#include "transforms/pipeline.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "transforms/backtrack.h"
#include "transforms/casing.h"
#include "transforms/dictionary.h"
#include "transforms/fillers.h"
#include "transforms/list_commands.h"
#include "transforms/mark_alignment.h"
#include "transforms/matching.h"
#include "transforms/model_punctuation.h"
#include "transforms/rupee_amounts.h"
#include "transforms/screening.h"
#include "transforms/snippets.h"
#include "transforms/spoken_numbers.h"
#include "transforms/spoken_punctuation.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The passes, one function each, in the order they run. Each takes the
// current text and returns the next, and runs only when its switch holds.

// 1. Always, on the raw transcript, even though the caller screened a copy.
std::string sound_annotation_pass(std::string_view transcript) { return strip_sound_annotations(transcript); }

// 2. Voice corrections, when on and there is a trigger to listen for.
std::string backtrack_pass(std::string text, const TransformConfig& config, TransformOutput& out) {
  if (!config.enable_backtrack) return text;
  const auto triggers = config.backtrack_triggers.value_or(default_backtrack_triggers());
  if (triggers.empty()) return text;
  auto result = apply_backtrack(text, triggers);
  out.backtracks_applied = result.applied;
  if (result.applied != 0) note_heard(triggers, text, result.text, out.heard_backtracks);
  return std::move(result.text);
}

// 3. Filler words, when on and the list holds any.
std::string filler_pass(std::string text, const TransformConfig& config, TransformOutput& out) {
  if (!config.remove_fillers) return text;
  const auto list = config.filler_words.value_or(default_filler_words());
  if (list.empty()) return text;
  auto result = remove_filler_words(text, list);
  out.fillers_removed = result.removed;
  if (result.removed != 0) {
    note_heard(list, text, result.text, out.heard_fillers);
    const std::vector<std::string> set_off(std::begin(set_off_words), std::end(set_off_words));
    note_heard(set_off, text, result.text, out.heard_fillers);
  }
  return std::move(result.text);
}

// 4. Rupee amounts, only in a text that holds a dollar sign.
std::string rupee_pass(std::string text) {
  if (text.find('$') == std::string::npos) return text;
  return rewrite_rupee_amounts(text);
}

// 5. The model's punctuation, where the dictation leaves it out.
std::string model_punctuation_pass(std::string text, TargetProfile profile) {
  if (!profile.has(TargetProfile::strip_model_punctuation)) return text;
  return remove_model_punctuation(text);
}

// 6. The user's dictionary.
std::string dictionary_pass(std::string text, const TransformConfig& config, TransformOutput& out) {
  if (config.dictionary.empty()) return text;
  auto result = apply_dictionary(text, config.dictionary);
  out.corrections = std::move(result.corrections);
  out.marks = std::move(result.marks);
  return std::move(result.text);
}

// 7. Format as I speak: 7a to 7e together, or none of them.
std::string format_as_i_speak(std::string text, const TransformConfig& config, TargetProfile profile, DeliveryKind kind,
                              TransformOutput& out) {
  if (!config.spoken_punctuation) return text;
  const std::span<const Snippet> snippets = config.snippets;
  const std::string before = out.marks.empty() ? std::string() : text;

  // 7a. Spoken punctuation and line breaks; a break said first or last goes beside the text.
  auto spoken = format_spoken_punctuation(text, snippets, kind);
  out.leading_break = spoken.leading_break;
  out.trailing_break = spoken.trailing_break;
  // 7b. Spoken lists; in a terminal the items keep the speaker's letters.
  text = format_list_commands(spoken.text, snippets, !profile.has(TargetProfile::terminal), spoken.ended_with_break);
  // 7c. First-letter casing: only where a break said first was taken out,
  // the text will be pasted, and it does not open with a snippet trigger.
  if (out.leading_break != LineBreak::none && !profile.has(TargetProfile::typed_delivery) &&
      !starts_with_snippet_trigger(text, snippets)) {
    text = capitalise_first_word(text);
  }
  // 7d. The dictionary marks, carried across 7a to 7c.
  if (!out.marks.empty()) out.marks = carry_marks_across(before, text, std::move(out.marks));
  // 7e. Spoken numbers, which move the marks themselves.
  auto numbers = format_spoken_numbers(text, snippets, std::move(out.marks));
  out.marks = std::move(numbers.marks);
  return std::move(numbers.text);
}

// 8. The user's snippets, last, so an expansion reaches the text as stored.
std::string snippet_pass(std::string text, const TransformConfig& config, TransformOutput& out) {
  if (config.snippets.empty()) return text;
  auto result = apply_snippets(text, config.snippets, std::move(out.marks));
  out.snippets_fired = std::move(result.fired);
  out.snippet_spans = std::move(result.spans);
  out.marks = std::move(result.marks);
  return std::move(result.text);
}

// 9. Trims white space from both ends. A mark must lie wholly in what is
// kept; a snippet span is cut to it, with its text, and goes only when nothing is left.
void final_trim(std::string_view text, TransformOutput& out) {
  const auto kept = unicode::trim_white_space(text);
  const std::uint64_t lead = static_cast<std::uint64_t>(kept.data() - text.data());
  const std::uint64_t tail = lead + kept.size();
  out.text = kept;

  std::erase_if(out.marks, [&](const CorrectionMark& m) { return m.start < lead || m.end > tail; });
  for (auto& mark : out.marks) {
    mark.start -= lead;
    mark.end -= lead;
  }

  std::vector<SnippetSpan> spans;
  spans.reserve(out.snippet_spans.size());
  for (auto& span : out.snippet_spans) {
    const std::uint64_t start = std::max(span.start, lead);
    const std::uint64_t end = std::min(span.end, tail);
    if (start >= end) continue;
    const std::size_t offset = std::min<std::size_t>(start - span.start, span.text.size());
    span.text = span.text.substr(offset, end - start);
    spans.push_back({start - lead, end - lead, span.pair, std::move(span.text)});
  }
  out.snippet_spans = std::move(spans);
}

}  // namespace

TransformOutput apply_transforms(std::string_view transcript, const TransformConfig& config, TargetProfile profile,
                                 DeliveryKind kind) {
  TransformOutput out;
  std::string text = sound_annotation_pass(transcript);
  text = backtrack_pass(std::move(text), config, out);
  text = filler_pass(std::move(text), config, out);
  text = rupee_pass(std::move(text));
  text = model_punctuation_pass(std::move(text), profile);
  text = dictionary_pass(std::move(text), config, out);
  text = format_as_i_speak(std::move(text), config, profile, kind, out);
  text = snippet_pass(std::move(text), config, out);
  final_trim(text, out);
  return out;
}

FixSummary fix_summary(const TransformOutput& output) {
  FixSummary summary;
  summary.corrections = output.corrections;
  for (const auto& fired : output.snippets_fired) summary.snippets = saturating_add(summary.snippets, fired.count);
  summary.snippets_fired = output.snippets_fired;
  summary.tidied = saturating_add(output.fillers_removed, output.backtracks_applied);
  return summary;
}

}  // namespace zidivar_lib::transforms
