#pragma once
// The one check every installer passes before it is kept or installed: its
// bytes against the release's minisign signature with this build's key, and
// the version that signature names against the candidate's and the running one.
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::updater {

struct VerifyInput {
  const std::optional<std::string>* public_key = nullptr;  // the Base64 of a minisign public-key file
  std::string_view signature;                              // the Base64 of a minisign signature file
  std::string_view bytes;
  std::string_view candidate_version;
  std::string_view running_version;
  bool require_signed_version = false;
  bool accept_prereleases = false;
};

struct VerifyFailure {
  // other_version: the signed or offered version is not the one this install may take.
  enum Kind { no_key, unusable, mismatch, other_version } kind = mismatch;
  std::string text;  // for the log: "the kept installer does not match its signature" …
};

std::optional<VerifyFailure> verify_installer(const VerifyInput& input);

// A release archive is gzip-compressed.
bool looks_like_release_archive(std::string_view bytes);

}  // namespace zidivar_lib::updater
