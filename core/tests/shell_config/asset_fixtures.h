#pragma once
// What the asset tests share: the real web UI directory as files on disk, and
// small tables built in the test, so lookups and failures can be checked on
// contents the web UI directory does not have.
#include <brotli/encode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell_config/assets.h"

namespace zidivar_test {

inline std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The web UI directory this build embedded.
inline std::filesystem::path web_dir() { return ZIDIVAR_WEB_DIR; }

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of the web UI directory: "/dist/ipc.js" -> bytes.
inline std::map<std::string, std::string> web_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web_dir())) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(web_dir()).generic_string()] = read_bytes(entry.path());
    }
  }
  return files;
}

inline std::string text_of(const zidivar_lib::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// (path, stored compressed bytes)
using Files = std::vector<std::pair<std::string, std::string>>;

class HandMadeTable {
 public:
  // Every ".html" path is also a page.
  explicit HandMadeTable(Files files, std::vector<std::string_view> script_hashes = {"'sha256-test'"})
      : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
    using namespace zidivar_lib::shell_config;
    std::vector<std::string_view> paths, page_paths;
    for (const auto& [path, compressed] : files_) {
      paths.push_back(path);
      if (path.ends_with(".html")) page_paths.push_back(path);
    }
    asset_hash_ = build_perfect_hash(paths).value();
    page_hash_ = build_perfect_hash(page_paths).value();
    for (const std::size_t key : asset_hash_.key_at_slot) entries_.push_back({files_[key].first, files_[key].second});
    for (const std::size_t key : page_hash_.key_at_slot) pages_.push_back({page_paths[key], {}});
    table_ = AssetTable{{asset_hash_.seed, asset_hash_.displacements},
                        entries_,
                        script_hashes_,
                        {page_hash_.seed, page_hash_.displacements},
                        pages_};
  }
  HandMadeTable(const HandMadeTable&) = delete;
  HandMadeTable& operator=(const HandMadeTable&) = delete;

  const zidivar_lib::shell_config::AssetTable& table() const { return table_; }

 private:
  Files files_;
  std::vector<std::string_view> script_hashes_;
  zidivar_lib::shell_config::PerfectHashBuild asset_hash_, page_hash_;
  std::vector<zidivar_lib::shell_config::AssetEntry> entries_;
  std::vector<zidivar_lib::shell_config::PageScriptHashes> pages_;
  zidivar_lib::shell_config::AssetTable table_;
};

}  // namespace zidivar_test
