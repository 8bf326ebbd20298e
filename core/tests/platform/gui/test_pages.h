#pragma once
// A small in-memory stand-in for the embedded asset table, kept to its
// contract: the lookup order, media types in the header map, and the security
// policy on every page. Every page loads a probe script that records what the
// page could and could not do.
#include <string>
#include <string_view>

#include "shell_config/asset_server.h"

namespace zidivar_test {

zidivar_lib::shell_config::AssetResponse serve_test_page(std::string_view uri);

// The policy the test pages are served under.
std::string test_policy();

}  // namespace zidivar_test
