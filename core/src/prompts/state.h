#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::prompts {

struct Prompt {
  std::string id;
  std::string name;
  std::string body;
  bool operator==(const Prompt&) const = default;
};

struct PromptLibrary {
  std::vector<Prompt> custom;
  std::optional<std::string> default_id;
  // Stored prompts that broke a rule when they were read: kept, never used.
  std::vector<Prompt> set_aside;
  std::vector<std::string> order;
  bool operator==(const PromptLibrary&) const = default;
};

struct PromptStore : Locked<PromptLibrary> {
  static constexpr std::string_view type_name = "zidivar_lib::prompts::PromptStore";
};

}  // namespace zidivar_lib::prompts
