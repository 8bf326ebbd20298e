#pragma once
// The theme the pages last chose, read by the shell before any page loads.
// The choice lives in the web view's own local storage; a window painted
// before its page runs must already wear it, or a Dark user sees a light
// frame first.
#include <filesystem>
#include <string>

namespace zidivar_lib::platform {

// "light", "dark" or "system": a missing or unreadable store, or any other
// value, is "system", as the pages read it.
std::string stored_theme_choice(const std::filesystem::path& web_data_dir);

}  // namespace zidivar_lib::platform
