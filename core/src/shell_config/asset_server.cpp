/*
 * Turns the address of a page request into a complete response taken from an asset table. The
 * address is reduced to a file path, the path is tried in several forms down to the main page, and
 * the path that matched, not the one asked for, decides the media type and the policy. HTML pages
 * are rewritten on each request: placeholders become new nonces, and the same numbers go into the
 * Content-Security-Policy header, so body and header have to come from one pass. Errors travel as
 * text up to serve_asset_from, which makes them a 500 response. Requests share no mutable state
 * here; the table is only read.
 */
#include "shell_config/asset_server.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "lib/io_error.h"
#include "lib/log.h"

namespace zidivar_lib::shell_config {
namespace {

constexpr std::string_view log_target = "zidivar_lib::shell_config";

// The path of a full address or of a bare path, without query and fragment.
std::string_view address_path(std::string_view uri) {
  if (const auto scheme_end = uri.find("://");
      scheme_end != std::string_view::npos && uri.find_first_of("/?#") > scheme_end) {
    uri.remove_prefix(scheme_end + 3);
    const auto path_start = uri.find_first_of("/?#");
    // A host with nothing after it gives an empty path, which requested_path turns into the main
    // page.
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it is kept as it stands. The result can hold any byte values, which is why requested_path
// sends it through utf8_lossy.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

// Valid UTF-8 is kept; each maximal ill-formed run becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t trail = 0;
    unsigned char first_low = 0x80, first_high = 0xBF;  // the first continuation byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead == 0xE0) {
      trail = 2, first_low = 0xA0;
    } else if (lead == 0xED) {
      trail = 2, first_high = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      trail = 2;
    } else if (lead == 0xF0) {
      trail = 3, first_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      trail = 3;
    } else if (lead == 0xF4) {
      trail = 3, first_high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::size_t seen = 0;
    // Only the first continuation byte has the narrowed range; later ones take 0x80 to 0xBF. The
    // loop stops at the first byte that does not fit, without consuming it: E2 82 41 yields one
    // U+FFFD for the first two bytes, then "A".
    for (; seen < trail && end < bytes.size(); ++seen, ++end) {
      const auto c = static_cast<unsigned char>(bytes[end]);
      if (c < (seen == 0 ? first_low : 0x80) || c > (seen == 0 ? first_high : 0xBF)) break;
    }
    if (seen == trail) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += replacement;
    }
    i = end;
  }
  return out;
}

// The file a request names: one trailing "/" dropped, percent-decoded, an
// empty path taken as the main page, and one leading "/" removed.
std::string requested_path(std::string_view uri) {
  std::string_view path = address_path(uri);
  // The slash goes before decoding, so an encoded "%2F" at the end is not dropped here. "/"
  // becomes empty and then "index.html", while "/docs/" ends up as "docs".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) decoded = "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

// A match from look_up, with the path that was found, which differs from the requested one after a
// fallback.
struct Found {
  std::string path;  // without the leading "/"
  Bytes bytes;
};

// Tries the path itself, then with ".html", then as a folder with "/index.html", then the main
// page. For "help" that is "/help", "/help.html", "/help/index.html" and "/index.html". An unknown
// path therefore answers with the main page rather than an error, and an entry that fails to
// decompress is passed over like a missing one.
std::optional<Found> look_up(const AssetTable& table, const std::string& path) {
  const auto attempt = [&](std::string candidate) -> std::optional<Found> {
    if (auto bytes = table.get("/" + candidate)) return Found{std::move(candidate), std::move(*bytes)};
    return std::nullopt;
  };
  if (auto found = attempt(path)) return found;
  log::debug(log_target, "Asset `{}` not found; fallback to {}.html", path, path);
  if (auto found = attempt(path + ".html")) return found;
  log::debug(log_target, "Asset `{}` not found; fallback to {}/index.html", path, path);
  if (auto found = attempt(path + "/index.html")) return found;
  log::debug(log_target, "Asset `{}` not found; fallback to index.html", path);
  return attempt("index.html");
}

// The text after the last dot of the last path segment, with ASCII letters lowered: "img/A.PNG"
// gives "png", and "v1.2/readme" gives nothing because its dot lies before the slash.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// Replaces every placeholder, in page order, by a nonce of its own; the nonces
// land in `script_nonces` / `style_nonces`.
std::expected<void, std::string> fill_nonces(std::string& page, const NonceSource& next_nonce,
                                             std::vector<std::uint64_t>& script_nonces,
                                             std::vector<std::uint64_t>& style_nonces) {
  std::size_t from = 0;
  for (;;) {
    const auto script_at = page.find(script_nonce_placeholder, from);
    const auto style_at = page.find(style_nonce_placeholder, from);
    if (script_at == std::string::npos && style_at == std::string::npos) return {};
    // npos is the largest size_t value, so this comparison also picks the right placeholder when
    // only one kind is left.
    const bool script = script_at < style_at;
    const std::size_t at = script ? script_at : style_at;
    auto nonce = next_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    const std::string text = std::to_string(*nonce);
    page.replace(at, (script ? script_nonce_placeholder : style_nonce_placeholder).size(), text);
    (script ? script_nonces : style_nonces).push_back(*nonce);
    // The search resumes behind the inserted number, whose length differs from the placeholder's,
    // so the position is taken from the new text.
    from = at + text.size();
  }
}

std::string security_policy(const std::vector<std::string_view>& script_hashes,
                            const std::vector<std::uint64_t>& script_nonces,
                            const std::vector<std::uint64_t>& style_nonces) {
  std::string script_src = "'self'";
  for (const auto hash : script_hashes) fmt::format_to(std::back_inserter(script_src), " {}", hash);
  for (const auto nonce : script_nonces) fmt::format_to(std::back_inserter(script_src), " 'nonce-{}'", nonce);
  // Under CSP, a nonce in this list makes browsers ignore 'unsafe-inline'. A page with a style
  // placeholder thus needs the nonce on each inline style element, while a page without one may
  // use inline styles freely.
  std::string style_src = "'self' 'unsafe-inline'";
  for (const auto nonce : style_nonces) fmt::format_to(std::back_inserter(style_src), " 'nonce-{}'", nonce);
  // The pages reach the core through a WebKit script message handler, not over
  // HTTP, so the command channel has no origin of its own to name here
  // besides 'self' and its "ipc:" scheme.
  return fmt::format(
      "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; style-src {}; "
      "script-src {}; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
      style_src, script_src);
}

std::expected<AssetResponse, std::string> build_response(const AssetTable& table, std::string_view uri,
                                                         const NonceSource& next_nonce) {
  auto found = look_up(table, requested_path(uri));
  // Reached only after the main page, the last fallback, has failed too.
  if (!found) return std::unexpected(std::string("the web UI has no index.html"));

  AssetResponse response;
  response.content_type = std::string(media_type(found->path));
  response.headers.emplace_back("Content-Type", response.content_type);
  // Other files are sent byte for byte, with no nonces and no policy header.
  if (!found->path.ends_with(".html")) {
    response.body = std::move(found->bytes);
    return response;
  }

  std::string page(found->bytes.begin(), found->bytes.end());
  std::vector<std::uint64_t> script_nonces, style_nonces;
  if (auto filled = fill_nonces(page, next_nonce, script_nonces, style_nonces); !filled) {
    return std::unexpected(filled.error());
  }
  // The hash table's keys start with "/", which Found leaves out, so it is put back. Using the
  // found path gives a fallback page its own inline-script hashes.
  response.headers.emplace_back(
      "Content-Security-Policy",
      security_policy(table.script_hashes_for_page("/" + found->path), script_nonces, style_nonces));
  response.body.assign(page.begin(), page.end());
  return response;
}

}  // namespace

std::string page_origin() { return fmt::format("{}://{}", page_scheme, page_host); }

std::string_view media_type(std::string_view path) {
  // The array size must match the number of rows. A spare element would be a pair of empty texts,
  // which matches a path without an extension and returns an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html"},   {"css", "text/css"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"ts", "text/plain"},    {"map", "application/json"}, {"json", "application/json"}, {"md", "text/markdown"},
      {"txt", "text/plain"},   {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},    {"webp", "image/webp"},      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"woff2", "font/woff2"}, {"woff", "font/woff"},       {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wav", "audio/wav"},    {"mp3", "audio/mpeg"},
  }};
  const std::string ext = extension_of(path);
  for (const auto& [known, type] : types) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

std::expected<std::uint64_t, std::string> system_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from `got` until all eight bytes are filled.
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("the system's entropy source failed: " +
                             io_error_text(std::error_code(errno, std::system_category())));
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

// Always produces a response: a failed build becomes status 500 with the error text as a
// plain-text body.
AssetResponse serve_asset_from(const AssetTable& table, std::string_view uri, const NonceSource& next_nonce) {
  auto response = build_response(table, uri, next_nonce);
  if (response) return std::move(*response);
  AssetResponse failure;
  failure.status = 500;
  failure.content_type = "text/plain";
  failure.headers.emplace_back("Content-Type", failure.content_type);
  failure.body.assign(response.error().begin(), response.error().end());
  return failure;
}

AssetResponse serve_asset(std::string_view uri) { return serve_asset_from(embedded_assets(), uri, system_nonce); }

}  // namespace zidivar_lib::shell_config
