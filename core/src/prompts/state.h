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
};

struct PromptLibrary {
  std::vector<Prompt> custom;
  std::optional<std::string> default_id;
  std::vector<std::string> set_aside;
  std::vector<std::string> order;
};

struct PromptStore : Locked<PromptLibrary> {
  static constexpr std::string_view type_name = "zidivar_lib::prompts::PromptStore";
};

}  // namespace zidivar_lib::prompts
