/*
 * Checks the table of compressed web UI files built into the program, the perfect hash that finds
 * entries in it and the build tool that accepts or refuses a web folder. The built-in contents are
 * compared with the files read from disk, which shows when the two have drifted apart. Hand-made
 * tables supply the damaged streams and the large file. The tool is run as a separate process on a
 * temporary folder and judged by its exit code and by whether it left an output file.
 */
#include "shell_config/assets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell_config/asset_fixtures.h"
#include "shell_config/asset_server.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// tool runs with the environment of the test.
extern char** environ;

namespace zidivar_lib::shell_config {
namespace {

using zidivar_test::brotli;
using zidivar_test::HandMadeTable;
using zidivar_test::text_of;

// Builds the form in which a security policy names a script by its content: the digest in standard
// base64 with padding, inside single quotes that are part of the source.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The macro's length includes the closing NUL, which is what lets the buffer be read as a C
  // string below.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(EmbeddedAssets, HoldExactlyTheWebUiDirectoryByteForByte) {
  const auto files = zidivar_test::web_files();
  std::set<std::string> embedded;
  // A path listed twice would vanish in the set, so the result of the insert is checked as well.
  for (const AssetEntry& entry : embedded_assets().iterate()) {
    EXPECT_TRUE(embedded.insert(std::string(entry.path)).second) << "twice: " << entry.path;
  }
  std::set<std::string> on_disk;
  for (const auto& [path, bytes] : files) on_disk.insert(path);
  EXPECT_EQ(embedded, on_disk);
  for (const auto& [path, bytes] : files) {
    const auto got = embedded_assets().get(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(text_of(*got), bytes) << path;
  }
  // The comparisons above would still pass if a page were gone from both the folder and the table,
  // so the five pages are asked for by name.
  for (const char* page : {"/index.html", "/help.html", "/notes.html", "/overlay.html", "/failure.html"}) {
    EXPECT_TRUE(files.contains(page)) << page;
  }
}

TEST(EmbeddedAssets, ScriptHashesAreTheSortedHashesOfEveryRunnableScript) {
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : zidivar_test::web_files()) {
    // The search starts at 1 to skip the leading "/". "/theme-init.js" has no further slash and is
    // top level, while a script in a folder other than "/dist/" is not expected in the list.
    const bool top_level = path.find('/', 1) == std::string::npos;
    if (path.ends_with(".js") && (top_level || path.starts_with("/dist/"))) expected.push_back(sha256_source(bytes));
  }
  std::sort(expected.begin(), expected.end());
  // Without this, two empty lists would agree and the test would prove nothing.
  ASSERT_FALSE(expected.empty());

  const auto hashes = embedded_assets().script_hashes;
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters; with the 8 of "'sha256-"
  // and the closing quote that makes 53.
  for (const auto hash : hashes) EXPECT_EQ(hash.size(), 53U) << hash;
  // Pages carry no inline scripts, so every path answers the same list.
  for (const char* path : {"/index.html", "/help.html", "/dist/ipc.js", "/missing"}) {
    const auto for_page = embedded_assets().script_hashes_for_page(path);
    EXPECT_EQ(std::vector<std::string>(for_page.begin(), for_page.end()), expected) << path;
  }
}

TEST(EmbeddedAssets, FindMatchesOnlyTheExactPath) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> paths;
  for (const AssetEntry& entry : table.iterate()) {
    paths.insert(std::string(entry.path));
    // Addresses are compared, so find has to return the entry in the table itself; the loop takes
    // entries by reference for the same reason.
    EXPECT_EQ(table.find(entry.path), &entry) << entry.path;
  }
  // The entry with a length of 12 keeps its NUL after the 11 characters of "/index.html". A lookup
  // that stopped at the NUL would wrongly accept it.
  std::vector<std::string> near_misses = {"",
                                          "/",
                                          "index.html",
                                          "//index.html",
                                          "/Index.html",
                                          "/INDEX.HTML",
                                          "/index.htm",
                                          "/index.html/",
                                          "/index.html ",
                                          std::string("/index.html\0", 12),
                                          "/dist",
                                          "/dist/",
                                          "/ts/ipc",
                                          "/dist/ipc.JS"};
  // Every path cut short, lengthened and with its last letter's case flipped.
  for (const std::string& path : paths) {
    near_misses.push_back(path.substr(0, path.size() - 1));
    near_misses.push_back(path + "x");
    std::string flipped = path;
    char& last = flipped.back();
    last = static_cast<char>(std::isupper(static_cast<unsigned char>(last)) ? std::tolower(last) : std::toupper(last));
    near_misses.push_back(flipped);
  }
  for (const std::string& miss : near_misses) {
    // Some of the altered paths are real ones after all: a name that ends in a digit, such as one
    // in ".woff2", has no case to flip and comes out unchanged.
    if (paths.contains(miss)) continue;
    EXPECT_EQ(table.find(miss), nullptr) << miss;
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
  }
}

TEST(EmbeddedAssets, EveryScriptAPageLoadsIsAFileAllowedByItsHash) {
  // "[^>]*" keeps the match inside one tag, and the white space required before "src" keeps
  // "data-src" from counting.
  static const std::regex script_source(R"re(<script[^>]*\ssrc="([^"]+)")re");
  const auto files = zidivar_test::web_files();
  for (const auto& [path, bytes] : files) {
    if (!path.ends_with(".html")) continue;
    const auto hashes = embedded_assets().script_hashes_for_page(path);
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), script_source), end; it != end; ++it) {
      // Pages name their scripts relative to the web folder, so "dist/main.js" needs a "/" in
      // front to become a key of the table.
      const std::string script = "/" + (*it)[1].str();
      ASSERT_TRUE(files.contains(script)) << path << " loads " << script;
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), sha256_source(files.at(script))), hashes.end()) << script;
    }
  }
}

TEST(AssetTable, ContentsThatFailToDecompressCountAsMissing) {
  const std::string page = "<!doctype html><title>ok</title>";
  const std::string good = brotli(page);
  // "/cut.html" ends too early and "/trailing.html" has a byte left over after a complete stream.
  // "/empty.html" holds no stream at all, while "/empty-file.txt" holds a valid one that
  // decompresses to nothing, so only the latter counts as a file.
  HandMadeTable hand_made({{"/good.html", good},
                           {"/garbage.html", "this is not a Brotli stream"},
                           {"/cut.html", good.substr(0, good.size() / 2)},
                           {"/trailing.html", good + "x"},
                           {"/empty.html", ""},
                           {"/empty-file.txt", brotli("")}});
  const AssetTable& table = hand_made.table();

  ASSERT_TRUE(table.get("/good.html").has_value());
  EXPECT_EQ(text_of(*table.get("/good.html")), page);
  EXPECT_EQ(text_of(table.get("/empty-file.txt").value()), "");
  for (const char* broken : {"/garbage.html", "/cut.html", "/trailing.html", "/empty.html"}) {
    // The lookup by path doesn't touch the contents, so the entry is still found; the damage shows
    // only when get decompresses it.
    EXPECT_NE(table.find(broken), nullptr) << broken;
    EXPECT_FALSE(table.get(broken).has_value()) << broken;
  }
  // The server falls through a broken page to the main one.
  HandMadeTable with_index({{"/index.html", good}, {"/notes.html", "not Brotli"}});
  const AssetResponse response = serve_asset_from(with_index.table(), "/notes.html", system_nonce);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text_of(response.body), page);
}

TEST(AssetTable, LargeFilesDecompressWhole) {
  std::string big;
  // The text passes a million bytes after about 101,000 numbers, when i * 7919 is near 803 million
  // and still fits an int. Three times the size would overflow it.
  for (int i = 0; big.size() < 1'000'000; ++i) big += std::to_string(i * 7919) + (i % 13 == 0 ? "\n" : ",");
  HandMadeTable hand_made({{"/big.js", brotli(big)}});
  EXPECT_EQ(text_of(hand_made.table().get("/big.js").value()), big);
}

TEST(PerfectHash, PlacesEveryKeyInASlotOfItsOwn) {
  std::vector<std::string> owned;
  for (int i = 0; i < 700; ++i) {
    owned.push_back("/dist/module-" + std::to_string(i) + ".js");
    owned.push_back("/dist/module-" + std::to_string(i) + ".js.map");
  }
  // These keys differ from each other only in length.
  for (int size : {1, 2, 3, 5, 17}) owned.push_back(std::string(size, 'a'));
  // The views point into the strings, so they are made only once the vector is complete; a later
  // push_back could move the strings and leave the views dangling.
  std::vector<std::string_view> keys(owned.begin(), owned.end());

  const auto build = build_perfect_hash(keys);
  ASSERT_TRUE(build.has_value());
  const PerfectHash hash{build->seed, build->displacements};
  std::vector<bool> taken(keys.size(), false);
  // There are as many slots as keys, so if no key turns up twice, each key has exactly one slot.
  // The hash must then lead from the key back to that slot.
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    const std::size_t key = build->key_at_slot[slot];
    ASSERT_LT(key, keys.size());
    EXPECT_FALSE(taken[key]);
    taken[key] = true;
    EXPECT_EQ(hash.slot(keys[key], keys.size()), slot) << keys[key];
  }
}

TEST(PerfectHash, RefusesDuplicatesAndAnswersNothingForAnEmptySet) {
  // Equal keys get the same slot under any seed, so no seed could separate them.
  const std::vector<std::string_view> duplicated = {"/a", "/b", "/a"};
  EXPECT_FALSE(build_perfect_hash(duplicated).has_value());

  const auto empty = build_perfect_hash({});
  ASSERT_TRUE(empty.has_value());
  // The outer parentheses keep the macro from taking the comma inside the braces as a separator
  // between its arguments.
  EXPECT_FALSE((PerfectHash{empty->seed, empty->displacements}.slot("/index.html", 0)).has_value());
  const AssetTable nothing{};
  EXPECT_EQ(nothing.find("/index.html"), nullptr);
}

// The build tool, run on a folder of our own.
int run_embed_tool(const std::filesystem::path& web, const std::filesystem::path& out) {
  // argv points into these strings, so they are named variables that live until the process has
  // been started.
  const std::string tool = ZIDIVAR_EMBED_ASSETS_TOOL, web_arg = web.string(), out_arg = out.string();
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(web_arg.c_str()),
                  const_cast<char*>(out_arg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool's error output is discarded, since refusals are expected here and would only clutter
  // the test log.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error directly. Without a child there is nothing to wait for, so this
  // has to come before waitpid.
  if (spawned != 0) return -1;
  int status = 0;
  // Waiting also makes sure the tool has finished with its output file before the caller looks for
  // it.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbedAssetsTool, RefusesAPageThatCarriesAnInlineScript) {
  struct Case {
    const char* page;
    bool refused;
  };
  // The accepted pages show what must not be mistaken for an inline script: upper case and spaces
  // around "=", a script inside a comment, and a longer tag name that begins with "script". A
  // "data-src" doesn't make a script external, so that page is refused.
  const Case cases[] = {
      {R"(<script type="module" src="dist/main.js"></script>)", false},
      {R"(<SCRIPT SRC = "theme-init.js"></SCRIPT>)", false},
      {R"(<!-- <script>old()</script> --><p>page</p>)", false},
      {R"(<scripts-list></scripts-list>)", false},
      {R"(<script>alert(1)</script>)", true},
      {R"(<Script type="module">import "./a.js";</Script>)", true},
      {R"(<script data-src="dist/main.js"></script>)", true},
      {R"(<!-- note --><script >run()</script>)", true},
  };
  for (const Case& c : cases) {
    // Each case gets a new folder, so the out.cpp of an accepted page can't be taken for the
    // output of a refused one.
    zidivar_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "web");
    // The unnamed stream is closed at the end of the statement, so the page is fully written
    // before the tool reads it.
    std::ofstream(dir.path() / "web" / "index.html") << "<!doctype html><title>t</title>" << c.page;
    // A script element in a file that is not a page is only text.
    std::ofstream(dir.path() / "web" / "README.md") << "<script>not a page</script>";
    EXPECT_EQ(run_embed_tool(dir.path() / "web", dir.path() / "out.cpp") != 0, c.refused) << c.page;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "out.cpp"), !c.refused) << c.page;
  }
}

TEST(EmbedAssetsTool, RefusesAWebUiWithoutItsMainPage) {
  zidivar_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::ofstream(dir.path() / "web" / "help.html") << "<!doctype html><title>t</title>";
  EXPECT_NE(run_embed_tool(dir.path() / "web", dir.path() / "out.cpp"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.cpp"));
}

}  // namespace
}  // namespace zidivar_lib::shell_config
