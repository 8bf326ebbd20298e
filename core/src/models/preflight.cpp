/*
 * Judges model catalog entries and download addresses by their text alone. validate_catalog_entry
 * checks the id and then picks the rules by engine; a multi-file entry is split into one-file
 * entries that pass through the same validate_whisper_entry as a single-file model. Addresses go
 * through parse_model_url, which narrows the text step by step and finally has libcurl parse it
 * again so the two readings can be compared. No state is kept between calls, but inside a check
 * the later steps lean on what the earlier ones ruled out.
 */
#include "models/preflight.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "lib/curl_url.h"
#include "lib/json_limits.h"
#include "redact/redact.h"

namespace zidivar_lib::models {
namespace {

// Touches only A to Z and ignores the locale, so bytes of a non-ASCII character pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters an address may carry unescaped: a space, a backslash, a
// control character or a non-ASCII byte is read differently by different
// parsers, which is exactly how a policy and a request come to disagree.
bool is_url_safe(char c) {
  // Letters and digits are settled first; the list below then only has to hold the punctuation.
  // "%" is in it, so escaped characters pass while their raw forms do not.
  if (is_ascii_alnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Expects a host already in lower case, since the comparisons are exact.
bool allowed_host(const std::string& host) {
  if (host == model_download_host) return true;
  return std::ranges::any_of(model_hub_hosts, [&](std::string_view hub) {
    // The dot before the suffix is what makes it a subdomain. For "cdn.hf.co" and the hub "hf.co",
    // 9 > 5 + 1 and the character at 9 - 5 - 1 = 3 is ".", so it passes. "myhf.co" has "y" in that
    // place and is refused. The size test also keeps the index from going below zero and refuses
    // ".hf.co", which has nothing before the dot.
    return host == hub || (host.size() > hub.size() + 1 && host.ends_with(hub) &&
                           host[host.size() - hub.size() - 1] == '.');
  });
}

// The host the policy judged, as the text reads; the download client's own
// reading must name the same one.
std::expected<ModelUrl, std::string> parse_as_the_client_does(std::string_view url, const std::string& host) {
  constexpr std::string_view differs = "refusing model URL that the download client reads differently";
  // The handle is owned from here on, so every early return below frees it.
  ModelUrl parsed(curl_url());
  if (parsed.handle() == nullptr) return std::unexpected(std::string(differs));
  // libcurl wants a NUL-terminated string, which a string_view does not promise.
  const std::string text(url);
  // With flags 0 libcurl does not guess a missing scheme or accept one it does not support.
  if (curl_url_set(parsed.handle(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string(differs));
  }
  const auto scheme = url_part(parsed.handle(), CURLUPART_SCHEME);
  const auto client_host = url_part(parsed.handle(), CURLUPART_HOST);
  const auto port = url_part(parsed.handle(), CURLUPART_PORT);
  // User and password must be absent, while the port may be absent or 443. The host is lowered
  // before comparing because the caller passes it in lower case.
  const bool same = scheme && lower(*scheme) == "https" && !url_part(parsed.handle(), CURLUPART_USER) &&
                    !url_part(parsed.handle(), CURLUPART_PASSWORD) && client_host && lower(*client_host) == host &&
                    (!port || *port == "443");
  if (!same) return std::unexpected(std::string(differs));
  return parsed;
}

std::string display(std::string_view name) { return redact::elided_path(std::filesystem::path(name)); }

// Accepts either letter case, so code that compares this pin with a computed digest cannot assume
// lower case.
bool is_hex_pin(std::string_view pin) {
  return pin.size() == 64 && std::ranges::all_of(pin, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool has_files(const ModelCatalogEntry& e) { return !e.files.empty(); }

// Steps 1 and 2 of the pre-flight: a single-file whisper model.
Check validate_whisper_entry(const ModelCatalogEntry& e) {
  // For a file of a multi-file model the id is the file's name, so this is also where those names
  // are checked.
  if (auto id = check_plain_model_id(e.id); !id) return id;
  if (has_files(e)) return std::unexpected(std::string("a Whisper model is one file; this entry names several"));
  const std::string primary = e.url.value_or("");
  if (auto url = check_model_url(primary); !url) return url;
  if (e.fallback_urls.size() > 1) {
    return std::unexpected(
        fmt::format("this model names {} backup sources; at most {} is allowed", e.fallback_urls.size(), 1));
  }
  // The count is 0 or 1 by now. The backup must pass the same address policy as the primary before
  // the two are compared, and that comparison is of the exact text.
  if (e.fallback_urls.size() == 1) {
    if (auto backup = check_model_url(e.fallback_urls.front()); !backup) return backup;
    if (e.fallback_urls.front() == primary) {
      return std::unexpected(std::string("a backup source that repeats the primary is not a backup"));
    }
  }
  // Absent and malformed pins are told apart so the refusal names the real cause; the second
  // message gives the length, for example 40 characters instead of 64.
  if (!e.sha256) {
    return std::unexpected(std::string("no sha256 pinned for this model; refusing to install an unverified download"));
  }
  if (!is_hex_pin(*e.sha256)) {
    return std::unexpected(fmt::format(
        "the pinned sha256 for this model is not a sha256 ({} chars); refusing rather than downloading something we "
        "cannot verify",
        e.sha256->size()));
  }
  // An absent exact size is accepted; only a declared zero is refused.
  if (e.exact_size_bytes && *e.exact_size_bytes == 0) {
    return std::unexpected(std::string("this model declares an exact size of zero bytes; refusing"));
  }
  return {};
}

// Dresses one file up as a single-file entry so that validate_whisper_entry can judge it. The file
// list stays empty, which that check insists on, and the file's size serves as both the
// approximate and the exact size.
ModelCatalogEntry file_entry(const ModelFile& f) {
  ModelCatalogEntry e;
  e.id = f.name;
  e.url = f.url;
  e.fallback_urls = f.fallback_urls;
  e.sha256 = f.sha256;
  e.size_bytes = f.size_bytes;
  e.exact_size_bytes = f.size_bytes;
  return e;
}

}  // namespace

Check check_preview_file_names(const std::vector<ModelFile>& files) {
  constexpr std::pair<std::string_view, std::string_view> parts[] = {
      {"encoder", ".onnx"}, {"decoder", ".onnx"}, {"joiner", ".onnx"}, {"tokens", ".txt"}};
  // Each part must match exactly once, so "encoder.int8.onnx" counts as the encoder but a second
  // such file is refused. A missing part is reported by name before the total is looked at.
  for (const auto& [prefix, suffix] : parts) {
    const auto count = std::ranges::count_if(
        files, [&](const ModelFile& f) { return f.name.starts_with(prefix) && f.name.ends_with(suffix); });
    if (count == 0) return std::unexpected(fmt::format("the preview model needs a {} file", prefix));
    if (count > 1) return std::unexpected(fmt::format("the preview model names more than one {} file", prefix));
  }
  // No name can match two parts, because the prefixes start with different letters. After the loop
  // four different files are accounted for, and any other total means extra files: the four plus a
  // "readme.txt" is refused as naming 5.
  if (files.size() != 4) {
    return std::unexpected(fmt::format("the preview model is four files; this one names {}", files.size()));
  }
  return {};
}

Check check_plain_model_id(std::string_view id) {
  // Refusing a leading dot rules out "." and ".." as well as hidden files, and the character set
  // leaves out both slashes, so an accepted id cannot step out of a folder.
  const bool plain = !id.empty() && id.size() <= 128 && !id.starts_with('.') &&
                     std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
  if (plain) return {};
  return std::unexpected("refusing model id that is not a plain filename: " + at_most(display(id)));
}

std::expected<ModelUrl, std::string> parse_model_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::unexpected("refusing non-HTTPS model URL: " + redact_url(url));
  if (!std::ranges::all_of(url, is_url_safe)) {
    return std::unexpected(std::string("refusing model URL with characters outside the URL-safe set"));
  }
  const std::string_view rest = url.substr(scheme.size());
  // When no path, query or fragment follows, find_first_of gives npos and the whole rest is the
  // authority.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(std::string("refusing model URL that carries userinfo"));
  }
  if (authority.find('[') != std::string_view::npos) {
    return std::unexpected(std::string("refusing model URL with an IP-literal host"));
  }
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    // Everything after the first colon must be exactly "443". "hf.co:443" passes, while "hf.co:",
    // "hf.co:0443" and "hf.co:443:1" are refused.
    if (authority.substr(colon + 1) != "443") {
      return std::unexpected(std::string("refusing model URL on a non-default port"));
    }
    host = authority.substr(0, colon);
  }
  // Must come before the digit test below, since all_of is true for an empty host and would blame
  // an IP literal.
  if (host.empty()) return std::unexpected(std::string("refusing model URL with no host"));
  if (std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return std::unexpected(std::string("refusing model URL with an IP-literal host"));
  }
  const std::string lowered = lower(host);
  if (!allowed_host(lowered)) {
    return std::unexpected("refusing model download from non-allow-listed host: " + lowered);
  }
  return parse_as_the_client_does(url, lowered);
}

// For callers that need only the verdict; the parsed handle is freed on return.
Check check_model_url(std::string_view url) {
  auto parsed = parse_model_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return {};
}

std::string redact_url(std::string_view url) {
  const auto cut = [](std::string_view s) {
    s = s.substr(0, s.find('#'));
    return s.substr(0, s.find('?'));
  };
  std::optional<std::string_view> scheme;
  std::string_view rest = url;
  if (const auto sep = url.find("://"); sep != std::string_view::npos) {
    scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  // The host ends where the path, the query or the fragment begins, so
  // nothing of a query or fragment can pass for a path segment.
  const auto host_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, host_end);
  // The last "@" counts, so user information that itself contains an "@" is removed whole.
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = cut(host);

  std::string_view segment;
  if (host_end != std::string_view::npos && rest[host_end] == '/') {
    std::string_view path = cut(rest.substr(host_end));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now. If the path was only slashes it is empty, rfind gives
    // npos, npos + 1 wraps to 0 and the segment stays empty.
    segment = path.substr(path.rfind('/') + 1);
  }
  std::string out = scheme ? std::string(*scheme) + "://" + std::string(host) : std::string(host);
  if (!segment.empty()) out += "/…/" + std::string(segment);
  return out;
}

// An empty file list passes here, so the caller has to refuse it first, as validate_catalog_entry
// does.
Check validate_multi_file_entry(const ModelCatalogEntry& e) {
  if ((e.url && !e.url->empty()) || !e.fallback_urls.empty() || e.sha256 || e.exact_size_bytes) {
    return std::unexpected(std::string("a multi-file model carries its sources and pins per file, not on the entry"));
  }
  // The set holds views into e.files, which outlives it.
  std::set<std::string_view> seen;
  for (const ModelFile& f : e.files) {
    // File names have not been checked yet at this point, so they are quoted through display.
    if (!seen.insert(f.name).second) return std::unexpected(fmt::format("this model names {} twice", display(f.name)));
    if (f.size_bytes == 0) {
      return std::unexpected(fmt::format("{} declares a size of zero bytes; refusing", display(f.name)));
    }
    if (auto file = validate_whisper_entry(file_entry(f)); !file) return file;
  }
  return {};
}

Check validate_catalog_entry(const ModelCatalogEntry& e) {
  // For multi-file models this is the only check of the entry's own id, as
  // validate_multi_file_entry looks at file names alone.
  if (auto id = check_plain_model_id(e.id); !id) return id;
  switch (e.engine) {
    case ModelEngine::whisper: return validate_whisper_entry(e);
    case ModelEngine::parakeet_tdt:
      if (!has_files(e)) return std::unexpected(std::string("a Parakeet model is several files; this entry names none"));
      return validate_multi_file_entry(e);
    case ModelEngine::live_preview:
      if (!has_files(e)) {
        return std::unexpected(std::string("the live preview model is several files; this entry names none"));
      }
      if (auto files = validate_multi_file_entry(e); !files) return files;
      return check_preview_file_names(e.files);
  }
  return {};
}

}  // namespace zidivar_lib::models
