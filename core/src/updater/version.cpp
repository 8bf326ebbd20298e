/*
 * Parses semantic versions, orders them and decides whether a release is newer than the running
 * version. parse_semver splits the text into three numbers and the pre-release identifiers, and
 * semver_precedence compares two such results as negative, zero or positive. Both newer-than tests
 * rest on that order and turn pre-releases down unless the caller accepts them.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace zidivar_lib::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits beyond 64 bits, such as 18446744073709551616, make from_chars report an error, so the
  // version is refused and does not wrap.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty, all of [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view piece = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A trailing dot is refused here too: for "a." the second piece starts at the end of the text
    // and is empty.
    if (piece.empty() || !std::ranges::all_of(piece, is_identifier_char)) return std::nullopt;
    out.emplace_back(piece);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Comparing as text avoids any overflow: without leading zeros, which parse_semver refuses,
    // more digits mean a larger number. "9" against "10" is 1 digit against 2, so -1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  // The build part is cut off first because it may hold a hyphen: in "1.0.0+a-b" the "-b" must not
  // be taken for a pre-release. It is checked but not stored, so it has no effect on precedence.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    if (!identifiers(core.substr(plus + 1))) return std::nullopt;
    core = core.substr(0, plus);
  }
  SemVer v;
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (const std::string& id : *pre)
      if (all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
    v.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

int semver_precedence(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;  // no pre-release ranks above any
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // All shared identifiers are equal here, so the longer list ranks higher: "1.0.0-rc" comes
  // before "1.0.0-rc.1".
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

bool compare_release_versions(const SemVer& running, const SemVer& release, bool& ran, bool accept_prereleases) {
  // Set before any decision, so the caller can tell a comparison that answered false from one that
  // never took place.
  ran = true;
  if (!accept_prereleases && !release.pre_release.empty()) return false;
  return semver_precedence(release, running) > 0;
}

bool is_plausible_version(std::string_view text) {
  // Only length and characters are tested: "1..2" passes here although parse_semver refuses it.
  return !text.empty() && text.size() <= 32 && std::ranges::all_of(text, [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
  });
}

bool record_version_is_newer(std::string_view record_version, std::string_view running_version,
                             bool accept_prereleases) {
  const auto record = parse_semver(record_version);
  const auto running = parse_semver(running_version);
  // A version that does not parse, on either side, counts as not newer.
  if (!record || !running) return false;
  if (!record->pre_release.empty() && !accept_prereleases) return false;
  return semver_precedence(*record, *running) > 0;
}

}  // namespace zidivar_lib::updater
