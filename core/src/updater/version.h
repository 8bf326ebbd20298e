#pragma once
// Release versions: Semantic Versioning 2.0.0 precedence, with this build's
// rule that a pre-release is never offered and build metadata never counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty: none
};

// A strict parse: three numbers without leading zeros, an optional
// pre-release and build metadata; "v1.0.0" or "1.0" are not versions.
std::optional<SemVer> parse_semver(std::string_view text);

// Below zero, zero or above zero, by precedence (build metadata ignored).
int semver_precedence(const SemVer& a, const SemVer& b);

// Whether `release` is newer than `running`; sets `ran` whenever it is called.
bool compare_release_versions(const SemVer& running, const SemVer& release, bool& ran, bool accept_prereleases);

// The version text a candidate or a kept installer may carry: 1 to 32
// characters, each an ASCII letter or digit, ".", "+" or "-".
bool is_plausible_version(std::string_view text);

// Whether a kept record's version is newer than this program's; a text that
// is not a version, or a pre-release this feed does not accept, is not.
bool record_version_is_newer(std::string_view record_version, std::string_view running_version,
                             bool accept_prereleases);

}  // namespace zidivar_lib::updater
