#pragma once
// A web view's local storage as WebKit leaves it on disk: one SQLite file for
// the program's origin, each value as UTF-16 text. Tests write it to start
// the program with a choice its pages made in an earlier run.
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace zidivar_test {

inline std::filesystem::path page_storage_file(const std::filesystem::path& web_data_dir) {
  return web_data_dir / "localstorage" / "zidivar_localhost_0.localstorage";
}

// Stores `value` under `key` as the pages would (ASCII values only).
inline bool store_page_value(const std::filesystem::path& web_data_dir, const std::string& key,
                             const std::string& value) {
  const std::filesystem::path file = page_storage_file(web_data_dir);
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  std::string utf16;
  for (char c : value) utf16 += std::string{c, '\0'};
  sqlite3_stmt* insert = nullptr;
  const bool ok =
      sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                       "value BLOB NOT NULL ON CONFLICT FAIL)", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &insert, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_blob(insert, 2, utf16.data(), static_cast<int>(utf16.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return ok;
}

}  // namespace zidivar_test
