#include "platform/stored_theme.h"

#include <sqlite3.h>

#include <string_view>

#include "shell_config/asset_server.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view theme_key = "zemo-theme";

// WebKit keeps an origin's local storage in one SQLite file named after the
// origin, each value as UTF-16 text.
std::filesystem::path local_storage_file(const std::filesystem::path& web_data_dir) {
  std::string name(shell_config::page_scheme);
  name += "_";
  name += shell_config::page_host;
  name += "_0.localstorage";
  return web_data_dir / "localstorage" / name;
}

// The value as ASCII, or empty when it holds anything else: only three plain
// words are ever a choice.
std::string ascii_from_utf16le(const unsigned char* bytes, int size) {
  std::string out;
  if (bytes == nullptr || size % 2 != 0) return out;
  for (int i = 0; i < size; i += 2) {
    if (bytes[i + 1] != 0 || bytes[i] == 0 || bytes[i] > 0x7f) return {};
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

}  // namespace

std::string stored_theme_choice(const std::filesystem::path& web_data_dir) {
  std::string choice = "system";
  const std::filesystem::path file = local_storage_file(web_data_dir);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return choice;
  sqlite3* db = nullptr;
  // Read-only and without creating anything: WebKit owns the file.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return choice;
  }
  sqlite3_busy_timeout(db, 100);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?1", -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(query, 1, theme_key.data(), static_cast<int>(theme_key.size()), SQLITE_STATIC) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW && sqlite3_column_type(query, 0) == SQLITE_BLOB) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(query, 0));
    const std::string value = ascii_from_utf16le(bytes, sqlite3_column_bytes(query, 0));
    if (value == "light" || value == "dark" || value == "system") choice = value;
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return choice;
}

}  // namespace zidivar_lib::platform
