#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zidivar_lib::transforms {

struct DictionaryRule {
  std::string from;
  std::string to;
};

struct Snippet {
  std::string trigger;
  std::string expansion;
};

// The user's transform rules as they live at run time.
struct TransformConfig {
  bool remove_fillers = false;
  bool enable_backtrack = false;
  std::optional<std::vector<std::string>> filler_words;
  std::optional<std::vector<std::string>> backtrack_triggers;
  std::vector<DictionaryRule> dictionary;
  std::vector<Snippet> snippets;
  std::vector<std::string> vocabulary;
};

}  // namespace zidivar_lib::transforms
