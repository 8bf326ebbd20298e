// Writes the embedded asset table: every file of the web UI directory,
// Brotli-compressed, indexed by a perfect hash over the paths, with the
// SHA-256 hashes of every script a browser can run and, per page, the hashes
// of its inline scripts. The output is one C++ source of constant data.
//
//   embed_assets <web UI directory> <output .cpp>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell_config/perfect_hash.h"

namespace fs = std::filesystem;
using zidivar_lib::shell_config::build_perfect_hash;
using zidivar_lib::shell_config::PerfectHashBuild;

namespace {

struct Asset {
  std::string path;  // "/dist/ipc.js"
  std::string bytes;
  std::string compressed;
};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> compress(const std::string& bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A browser can run it: the plain scripts at the top level and every compiled
// script under "dist/"; script sources and source maps are only data.
bool runnable_script(std::string_view path) {
  if (!path.ends_with(".js")) return false;
  return path.find('/', 1) == std::string_view::npos || path.starts_with("/dist/");
}

std::string source_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Pages load every script from a file of the table; a script element without
// a source would run only by a hash or nonce the policy never carries, so it
// is refused here rather than found broken in a window.
bool has_inline_script(std::string_view page) {
  std::string html = lower(page);
  for (auto open = html.find("<!--"); open != std::string::npos; open = html.find("<!--", open)) {
    const auto close = html.find("-->", open + 4);
    html.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
  }
  static const std::regex source_attribute(R"((^|[\s/])src\s*=)");
  for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const auto after = at + 7;
    if (after < html.size() && !std::isspace(static_cast<unsigned char>(html[after])) && html[after] != '>' &&
        html[after] != '/') {
      continue;  // another element, such as <scripts>
    }
    const auto tag_end = html.find('>', after);
    const std::string attributes =
        html.substr(after, tag_end == std::string::npos ? std::string::npos : tag_end - after);
    if (!std::regex_search(attributes, source_attribute)) return true;
  }
  return false;
}

// A C++ string literal of any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which never swallow a following digit).
void write_literal(std::string& out, std::string_view bytes) {
  static constexpr std::size_t line_width = 120;
  out += '"';
  std::size_t column = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += ch;
      ++column;
    } else {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
      column += 4;
    }
    if (column >= line_width) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += '"';
}

std::string view_of(std::string_view bytes) {
  std::string out = "std::string_view{";
  write_literal(out, bytes);
  out += ", " + std::to_string(bytes.size()) + "}";
  return out;
}

std::string displacement_array(std::string_view name, const PerfectHashBuild& hash) {
  std::string out = "constexpr std::uint32_t " + std::string(name) + "[] = {";
  if (hash.displacements.empty()) out += "0";  // no zero-length arrays; the span below stays empty
  for (std::size_t i = 0; i < hash.displacements.size(); ++i) {
    out += (i % 16 == 0 ? "\n    " : " ") + std::to_string(hash.displacements[i]) + ",";
  }
  out += "\n};\n";
  return out;
}

std::string hash_value(std::string_view displacements, const PerfectHashBuild& hash) {
  return "{" + std::to_string(hash.seed) + "ULL, std::span<const std::uint32_t>(" + std::string(displacements) + ", " +
         std::to_string(hash.displacements.size()) + ")}";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_assets <web UI directory> <output .cpp>");
  if (sodium_init() < 0) return fail("libsodium did not start");
  const fs::path root = argv[1];
  const fs::path output = argv[2];

  std::vector<Asset> assets;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + relative);
    assets.push_back({"/" + relative, std::move(*bytes), {}});
  }
  if (error) return fail("cannot list " + root.string() + ": " + error.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.path == "/index.html"; })) {
    return fail("the web UI has no index.html");
  }

  // The best compression is slow; the files are independent.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::max(1U, std::thread::hardware_concurrency()); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < assets.size(); i = next++) {
        const std::string_view p = assets[i].path;
        const bool text = p.ends_with(".html") || p.ends_with(".css") || p.ends_with(".js") || p.ends_with(".ts") ||
                          p.ends_with(".map") || p.ends_with(".md");
        auto packed = compress(assets[i].bytes, text);
        if (!packed) {
          failed = true;
          return;
        }
        assets[i].compressed = std::move(*packed);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  if (failed) return fail("Brotli compression failed");

  std::vector<std::string> script_hashes;
  std::vector<std::string_view> paths, page_paths;
  for (const Asset& asset : assets) {
    paths.push_back(asset.path);
    if (runnable_script(asset.path)) script_hashes.push_back(source_hash(asset.bytes));
    if (asset.path.ends_with(".html")) {
      if (has_inline_script(asset.bytes)) return fail(asset.path + " carries an inline script; load it from a file");
      page_paths.push_back(asset.path);
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  const auto asset_hash = build_perfect_hash(paths);
  const auto page_hash = build_perfect_hash(page_paths);
  if (!asset_hash || !page_hash) return fail("no perfect hash separates the paths");

  std::string out;
  out += "// Written by embed_assets from the web UI directory at build time.\n";
  out += "#include \"shell_config/assets.h\"\n\n#include <cstdint>\n\n";
  out += "namespace zidivar_lib::shell_config {\nnamespace {\n\n";
  out += "constexpr AssetEntry entries[] = {\n";
  for (const std::size_t key : asset_hash->key_at_slot) {
    out += "  {" + view_of(assets[key].path) + ",\n   " + view_of(assets[key].compressed) + "},\n";
  }
  out += "};\n\n" + displacement_array("asset_displacements", *asset_hash);
  out += "\nconstexpr std::string_view script_hashes[] = {\n";
  if (script_hashes.empty()) out += "  \"\",\n";
  for (const auto& hash : script_hashes) out += "  \"" + hash + "\",\n";
  out += "};\n\n";
  // No page carries an inline script (refused above), so every page's list is empty.
  out += "constexpr PageScriptHashes pages[] = {\n";
  if (page_paths.empty()) out += "  {},\n";
  for (const std::size_t key : page_hash->key_at_slot) out += "  {" + view_of(page_paths[key]) + ", {}},\n";
  out += "};\n\n" + displacement_array("page_displacements", *page_hash);
  out += "\nconstexpr AssetTable table{\n";
  out += "    " + hash_value("asset_displacements", *asset_hash) + ",\n";
  out += "    std::span<const AssetEntry>(entries, " + std::to_string(assets.size()) + "),\n";
  out += "    std::span<const std::string_view>(script_hashes, " + std::to_string(script_hashes.size()) + "),\n";
  out += "    " + hash_value("page_displacements", *page_hash) + ",\n";
  out += "    std::span<const PageScriptHashes>(pages, " + std::to_string(page_paths.size()) + "),\n";
  out += "};\n\n}  // namespace\n\nconst AssetTable& embedded_assets() { return table; }\n\n";
  out += "}  // namespace zidivar_lib::shell_config\n";

  // Written aside and renamed, so a failed run never leaves half a table behind.
  const fs::path staging = output.string() + ".tmp";
  {
    std::ofstream file(staging, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) return fail("cannot write " + staging.string());
  }
  fs::rename(staging, output, error);
  if (error) return fail("cannot write " + output.string() + ": " + error.message());
  return 0;
}
