#pragma once
// The embedded web UI: every file of the web UI directory, Brotli-compressed,
// indexed by a perfect hash over the paths. The whole table is constant data
// written by the build (tools/embed_assets.cpp), so it costs nothing at start-up.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/invocation.h"
#include "shell_config/perfect_hash.h"

namespace zidivar_lib::shell_config {

struct AssetEntry {
  std::string_view path;        // "/index.html", "/fonts/README.md": leading "/", "/" between folders
  std::string_view compressed;  // the file's bytes as a Brotli stream
};

struct PageScriptHashes {
  std::string_view path;                     // "/help.html"
  std::span<const std::string_view> hashes;  // the page's inline scripts, "'sha256-…'"
};

struct AssetTable {
  PerfectHash index;
  std::span<const AssetEntry> entries;              // in slot order: index.slot(path) is a position here
  std::span<const std::string_view> script_hashes;  // every runnable script file, sorted by text
  PerfectHash page_index;
  std::span<const PageScriptHashes> pages;  // in slot order of page_index

  // The entry whose path is exactly `path` (no prefix, no other letter case).
  const AssetEntry* find(std::string_view path) const;

  // The file's bytes, decompressed into a fresh buffer on every call; a
  // missing path and contents that fail to decompress both answer nothing.
  std::optional<Bytes> get(std::string_view path) const;

  // Every entry with its stored compressed bytes, in table order.
  std::span<const AssetEntry> iterate() const { return entries; }

  // The sorted script hashes, then the inline-script hashes of the page at `path`.
  std::vector<std::string_view> script_hashes_for_page(std::string_view path) const;
};

// The table built from the web UI directory (generated source).
const AssetTable& embedded_assets();

// A whole Brotli stream; nothing when it is corrupt, cut short or followed by stray bytes.
std::optional<Bytes> brotli_decompress(std::string_view compressed);

}  // namespace zidivar_lib::shell_config
