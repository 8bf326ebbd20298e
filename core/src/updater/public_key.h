#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zidivar_lib::updater {

// The text a configuration carries before its key is generated.
inline constexpr const char* public_key_placeholder = "REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY";

// The updater's public key from the plugin settings, as stored (untrimmed);
// nothing when it is missing, not text, blank or the placeholder.
std::optional<std::string> updater_public_key(const nlohmann::ordered_json& plugin_settings);

// "requireSignedVersion", else "require-signed-version", in the updater's
// settings; only the boolean true requires a signature to name its version.
bool require_signed_version(const nlohmann::ordered_json& plugin_settings);

}  // namespace zidivar_lib::updater
