/*
 * Reads the key and the signed-version rule from the "updater" object of the plugin settings.
 * Types are tested before values are taken, so a malformed shape gives nothing or false instead of
 * an exception.
 */
#include "updater/public_key.h"

#include <algorithm>

namespace zidivar_lib::updater {

std::optional<std::string> updater_public_key(const nlohmann::ordered_json& plugin_settings) {
  if (!plugin_settings.is_object()) return std::nullopt;
  auto updater = plugin_settings.find("updater");
  if (updater == plugin_settings.end() || !updater->is_object()) return std::nullopt;
  auto pubkey = updater->find("pubkey");
  if (pubkey == updater->end() || !pubkey->is_string()) return std::nullopt;
  const std::string& text = pubkey->get_ref<const std::string&>();
  const bool blank = std::ranges::all_of(text, [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  // Text of length zero counts as blank too, since all_of holds over no characters.
  if (blank || text == public_key_placeholder) return std::nullopt;
  return text;
}

}  // namespace zidivar_lib::updater

namespace zidivar_lib::updater {

bool require_signed_version(const nlohmann::ordered_json& plugin_settings) {
  if (!plugin_settings.is_object()) return false;
  auto updater = plugin_settings.find("updater");
  if (updater == plugin_settings.end() || !updater->is_object()) return false;
  auto value = updater->find("requireSignedVersion");
  // The second spelling is looked up only when the first is absent: a non-boolean under the first
  // gives false even if the second is true.
  if (value == updater->end()) value = updater->find("require-signed-version");
  return value != updater->end() && value->is_boolean() && value->get<bool>();
}

}  // namespace zidivar_lib::updater
