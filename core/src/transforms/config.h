#pragma once
// The user's transform settings, as every transcript sees them: a copy of the
// record that settings::TransformState holds, taken under its lock.
#include <optional>
#include <string>
#include <vector>

namespace zidivar_lib::transforms {

// A heard-as → write-as rule. `from` may list several spoken variants
// (split_trigger_variants); `to` is written exactly as stored, even empty.
struct DictionaryRule {
  std::string from;
  std::string to;
  bool operator==(const DictionaryRule&) const = default;
};

// A saved block of text inserted by saying one of its trigger variants.
struct Snippet {
  std::string trigger;
  std::string expansion;
  bool operator==(const Snippet&) const = default;
};

struct TransformConfig {
  std::vector<DictionaryRule> dictionary;
  std::vector<Snippet> snippets;
  // Words to recognise: they only prime the speech model; no pass reads them.
  std::vector<std::string> vocabulary;
  // Absent: the built-in list. Present, even empty: exactly this list.
  std::optional<std::vector<std::string>> filler_words;
  std::optional<std::vector<std::string>> backtrack_triggers;
  bool remove_fillers = false;
  bool enable_backtrack = false;
  // Format as I speak.
  bool spoken_punctuation = false;
  bool operator==(const TransformConfig&) const = default;
};

}  // namespace zidivar_lib::transforms
