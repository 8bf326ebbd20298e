#pragma once
// Which release this is, which build of it, and which optional features it has.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zidivar_lib {

enum class TreeState { clean, dirty, unknown };

struct BuildIdentity {
  std::string version;
  std::string commit;  // empty when no commit is known
  TreeState tree = TreeState::unknown;
  std::string channel;
  std::string platform;
  std::string arch;
};

const BuildIdentity& build_identity();

// "4334bcc", "4334bcc + local changes", "4334bcc (changes unknown)" or "unknown".
std::string build_id_text(const BuildIdentity& identity);

struct BuildFeatures {
  bool ai_run = false;  // this build never sends text to an AI service
};

nlohmann::ordered_json to_json(const BuildFeatures& features);

// The three quick commands' answers.
std::string get_app_version();
std::string get_build_id();
BuildFeatures get_build_features();

}  // namespace zidivar_lib
