/*
 * Checks how a request URI turns into a response: which stored file answers it, which media type
 * and security policy go with it, how nonce placeholders are filled in, and what comes back when
 * no page can be built. Some tests call serve_asset and compare its answer with the web UI files
 * on disk. The others give serve_asset_from a small hand-made table and a nonce source, so that
 * lookup order, nonce numbers and failures are under the test's control. Policies are split by
 * directives() into a map, which makes the order of directives irrelevant but keeps the order of
 * sources within each one.
 */
#include "shell_config/asset_server.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell_config/asset_fixtures.h"

namespace zidivar_lib::shell_config {
namespace {

using zidivar_test::brotli;
using zidivar_test::Files;
using zidivar_test::HandMadeTable;
using zidivar_test::text_of;

// Names are compared byte for byte and the first match wins. A missing header gives nullopt, which
// the tests can tell apart from a header with an empty value.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// "a x y; b z" -> {a: [x, y], b: [z]}
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> parsed;
  std::size_t start = 0;
  // With "<=" a policy that ends in "; " gets one more round on an empty piece. For "a x; " (5
  // characters) start becomes 5, the name stays empty, and the entry under "" makes a comparison
  // with the expected map fail.
  while (start <= policy.size()) {
    // The last directive has no separator after it, so find gives npos and min turns that into the
    // end of the string.
    const auto end = std::min(policy.find("; ", start), policy.size());
    std::istringstream words(policy.substr(start, end - start));
    std::string name, source;
    words >> name;
    // A repeated directive would have its sources appended to the first one's and look like a
    // single longer list, so the repeat is reported here.
    EXPECT_FALSE(parsed.contains(name)) << name;
    // The entry is created before any source is read, so a directive without sources still shows
    // up in the map.
    auto& sources = parsed[name];
    while (words >> source) sources.push_back(source);
    start = end + 2;
  }
  return parsed;
}

TEST(ServeAsset, RequestsResolveToTheRightFile) {
  struct Case {
    std::string uri;
    std::string served;  // the file, relative to the web UI directory
  };
  // An unknown path is answered with index.html and status 200, so the status can't tell a hit
  // from the fallback; only the body can. "/Notes.html" falls back because names are
  // case-sensitive.
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"", "index.html"},
      {"zidivar://localhost", "index.html"},
      {"zidivar://localhost/", "index.html"},
      {"zidivar://localhost?x=1", "index.html"},
      {"/notes", "notes.html"},
      {"/notes/", "notes.html"},
      {"/help.html?x#y", "help.html"},
      {"zidivar://localhost/help.html?tab=2#top", "help.html"},
      {"/help.html/", "help.html"},
      {"/missing.png", "index.html"},
      {"/Notes.html", "index.html"},
      {"/n%6Ftes.html", "notes.html"},
      {"/%6e%6F%74%65%73", "notes.html"},
      {"/help.html%3Fx", "index.html"},  // an encoded "?" is part of the name
      {"/notes//", "index.html"},        // only one trailing "/" is dropped
      {"/dist", "index.html"},
      {"/dist/ipc.js", "dist/ipc.js"},
      {"/dist/ipc.js.map#x", "dist/ipc.js.map"},
      {"/ts/ipc.ts", "ts/ipc.ts"},
  };
  for (const Case& c : cases) {
    const AssetResponse response = serve_asset(c.uri);
    EXPECT_EQ(response.status, 200) << c.uri;
    // The help page's one style block gets a fresh nonce in place of its placeholder.
    const std::regex nonce(R"(nonce="[0-9]+")");
    // The digits are turned back into the placeholder, so the same comparison with the stored
    // bytes works for pages and other files alike. The replacement text is always the style
    // placeholder, so a page that also carried a script nonce would not match its file here.
    EXPECT_EQ(std::regex_replace(text_of(response.body), nonce, "nonce=\"__ZIDIVAR_STYLE_NONCE__\""),
              zidivar_test::read_bytes(zidivar_test::web_dir() / c.served))
        << c.uri;
    // The type follows the file served and not the name asked for: "/missing.png" is answered as
    // text/html because index.html is what it gets.
    EXPECT_EQ(response.content_type, media_type(c.served)) << c.uri;
    EXPECT_EQ(header(response, "Content-Type"), response.content_type) << c.uri;
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.served.ends_with(".html")) << c.uri;
  }
}

TEST(ServeAsset, MediaTypesFollowTheExtension) {
  // Only what follows the last dot of the file name counts, without regard to case.
  // "dist/main.js.map" is therefore JSON and not a script, and the dot in "a.d/file" belongs to
  // the folder, which leaves that file without an extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},
      {"styles.css", "text/css"},
      {"dist/main.js", "text/javascript"},
      {"dist/main.js.map", "application/json"},
      {"fonts/a.woff2", "font/woff2"},
      {"sounds/start.wav", "audio/wav"},
      {"icon.png", "image/png"},
      {"fonts/README.md", "text/markdown"},
      {"ts/main.ts", "text/plain"},
      {"A/PAGE.HTML", "text/html"},
      {"LICENSE", "application/octet-stream"},
      {"a.d/file", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type(path), type) << path;
}

TEST(ServeAsset, PagesCarryTheSecurityPolicyWithEveryScriptHash) {
  // "/missing.png" is in the list because its answer is the main page, which needs the policy no
  // matter what the URI looked like.
  for (const char* uri : {"/", "/help.html", "/notes", "/overlay.html", "/failure.html", "/missing.png"}) {
    const auto policy = header(serve_asset(uri), "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value()) << uri;
    auto parsed = directives(*policy);
    // The help page's style block is admitted by a nonce of its own, and only there.
    auto& style_src = parsed["style-src"];
    const auto nonces = std::erase_if(style_src, [](const std::string& source) { return source.starts_with("'nonce-"); });
    EXPECT_EQ(nonces, std::string_view(uri) == "/help.html" ? 1u : 0u) << uri;
    // The hashes are expected in the table's own order after 'self', as the lists are compared
    // element by element.
    std::vector<std::string> script_src = {"'self'"};
    for (const auto hash : embedded_assets().script_hashes) script_src.emplace_back(hash);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "data:"}},
        {"font-src", {"'self'"}},
        {"media-src", {"'self'", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", script_src},
        {"connect-src", {"'self'", "ipc:"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
    };
    // The maps are compared whole, so a directive too many fails just as a missing one does.
    EXPECT_EQ(parsed, expected) << uri;
  }
}

TEST(ServeAsset, LookupTriesThePathThenHtmlThenItsFolderIndexThenTheMainPage) {
  // Each body that a lookup step can reach names its entry, so the answer shows which step found
  // it. "/guide" exists bare and with ".html", and the bare one must win. "/docs" has neither
  // form, only a folder index, and "/docs.txt" must not be taken for it.
  HandMadeTable hand_made({{"/index.html", brotli("main")},
                           {"/guide", brotli("bare guide")},
                           {"/guide.html", brotli("guide page")},
                           {"/manual.html", brotli("manual page")},
                           {"/docs/index.html", brotli("docs index")},
                           {"/docs.txt", brotli("docs text")},
                           {"/\xC3\xA9t\xC3\xA9.txt", brotli("summer")},
                           {"/\xEF\xBF\xBD.txt", brotli("replaced")},
                           {"/\xEF\xBF\xBD\xEF\xBF\xBD.txt", brotli("replaced twice")},
                           {"/a/b.txt", brotli("nested")},
                           {"/100%.txt", brotli("percent")},
                           {"/a%zz", brotli("bad escape")}});
  // The bytes EF BF BD are U+FFFD, the replacement character, so the "replaced" entries are
  // reached only if bad bytes are decoded to it. "/%C3%28.txt" becomes that character followed by
  // "(.txt", which is not stored and so ends at the main page. A "%" without two hex digits after
  // it stays as it is, as in "/100%.txt".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/guide", "bare guide"},          {"/manual", "manual page"},    {"/docs", "docs index"},
      {"/docs/", "docs index"},          {"/docs/index", "docs index"}, {"/nowhere", "main"},
      {"/%C3%A9t%C3%A9.txt", "summer"},  {"/%FF.txt", "replaced"},  // not UTF-8
      {"/%E9.txt", "replaced"},                                     // a Latin-1 byte
      {"/%F0%9F%98.txt", "replaced"},                               // a sequence cut short is one replacement
      {"/%C3%28.txt", "main"},                                      // the bad lead is replaced, "(" stays
      {"/%ED%A0.txt", "replaced twice"},                            // no surrogates
      {"/a%2Fb.txt", "nested"},          {"/100%.txt", "percent"},      {"/a%zz", "bad escape"},
  };
  for (const auto& [uri, body] : cases) {
    const AssetResponse response = serve_asset_from(hand_made.table(), uri, system_nonce);
    EXPECT_EQ(response.status, 200) << uri;
    EXPECT_EQ(text_of(response.body), body) << uri;
  }
}

TEST(ServeAsset, EachPlaceholderGetsANonceOfItsOwnInPageAndPolicy) {
  const std::string page =
      "<style nonce=\"__ZIDIVAR_STYLE_NONCE__\">a{}</style>"
      "<script nonce=\"__ZIDIVAR_SCRIPT_NONCE__\" src=\"dist/a.js\"></script>"
      "<style nonce=\"__ZIDIVAR_STYLE_NONCE__\">b{}</style>";
  HandMadeTable hand_made({{"/index.html", brotli(page)}, {"/plain.css", brotli("/* __ZIDIVAR_STYLE_NONCE__ */")}},
                          {"'sha256-one'", "'sha256-two'"});
  // This is 2^64 - 3, so the three draws for the page end exactly on the largest 64-bit value and
  // the unsigned counter then wraps to 0.
  std::uint64_t next = 18'446'744'073'709'551'613ULL;  // near the top: all 20 digits written
  // The counter is captured by reference, so its value afterwards tells how many nonces both
  // requests below have drawn.
  const NonceSource counting = [&]() -> std::expected<std::uint64_t, std::string> { return next++; };

  const AssetResponse response = serve_asset_from(hand_made.table(), "/", counting);
  // Numbers are handed out in the order the placeholders stand in the page, whatever their kind:
  // the script tag comes second and gets the number ending in 614.
  EXPECT_EQ(text_of(response.body),
            "<style nonce=\"18446744073709551613\">a{}</style>"
            "<script nonce=\"18446744073709551614\" src=\"dist/a.js\"></script>"
            "<style nonce=\"18446744073709551615\">b{}</style>");
  const auto parsed = directives(header(response, "Content-Security-Policy").value());
  // A script nonce goes only into script-src and the style nonces only into style-src, each behind
  // the fixed sources and in page order.
  EXPECT_EQ(parsed.at("script-src"),
            (std::vector<std::string>{"'self'", "'sha256-one'", "'sha256-two'", "'nonce-18446744073709551614'"}));
  EXPECT_EQ(parsed.at("style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-18446744073709551613'",
                                      "'nonce-18446744073709551615'"}));

  // Only pages are filled in; a style sheet is served as stored and draws no nonce.
  const AssetResponse sheet = serve_asset_from(hand_made.table(), "/plain.css", counting);
  EXPECT_EQ(text_of(sheet.body), "/* __ZIDIVAR_STYLE_NONCE__ */");
  EXPECT_EQ(next, 0U);  // wrapped after the three nonces above, and no further
}

TEST(ServeAsset, EveryLoadOfAPageGetsAFreshStyleNonce) {
  HandMadeTable hand_made({{"/help.html", brotli("<style nonce=\"__ZIDIVAR_STYLE_NONCE__\">p{}</style>")},
                           {"/index.html", brotli("main")}});
  std::vector<std::string> nonces;
  for (int load = 0; load < 2; ++load) {
    const AssetResponse response = serve_asset_from(hand_made.table(), "/help.html", system_nonce);
    const std::string body = text_of(response.body);
    // The first quote in the page opens the nonce value. If there were none, npos + 1 would be 0,
    // the whole body would be taken as the nonce, and the digit check would fail.
    const auto start = body.find('"') + 1;
    const std::string nonce = body.substr(start, body.find('"', start) - start);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
    const auto style_src = directives(header(response, "Content-Security-Policy").value()).at("style-src");
    // The nonce is added behind the fixed sources, so it is the last one.
    EXPECT_EQ(style_src.back(), "'nonce-" + nonce + "'");
    nonces.push_back(nonce);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST(ServeAsset, AFailureToBuildTheResponseIsA500WithTheErrorAsText) {
  // This source fails on each call, so a page served with it can't have needed a nonce.
  const NonceSource broken = []() -> std::expected<std::uint64_t, std::string> {
    return std::unexpected(std::string("the system's entropy source failed: No such device (os error 19)"));
  };
  HandMadeTable with_nonce(Files{{"/index.html", brotli("<style nonce=\"__ZIDIVAR_STYLE_NONCE__\"></style>")}});
  HandMadeTable without_index(Files{{"/notes.html", brotli("notes")}});
  // A main page that is present but can't be decompressed must give the same error as one that is
  // absent.
  HandMadeTable broken_index(Files{{"/index.html", "not Brotli"}, {"/notes.html", brotli("notes")}});
  const struct {
    // The cases only refer to the tables, which therefore have to be declared before them and
    // outlive the loop.
    const AssetTable& table;
    std::string_view uri;
    std::string_view error;
  } cases[] = {
      {with_nonce.table(), "/", "the system's entropy source failed: No such device (os error 19)"},
      {without_index.table(), "/missing", "the web UI has no index.html"},
      {broken_index.table(), "/", "the web UI has no index.html"},
  };
  for (const auto& c : cases) {
    const AssetResponse response = serve_asset_from(c.table, c.uri, broken);
    EXPECT_EQ(response.status, 500) << c.uri;
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    EXPECT_FALSE(header(response, "Content-Security-Policy").has_value());
    EXPECT_EQ(text_of(response.body), c.error);
  }
  // The page itself still serves where no nonce is needed.
  EXPECT_EQ(serve_asset_from(broken_index.table(), "/notes", broken).status, 200);
}

}  // namespace
}  // namespace zidivar_lib::shell_config
