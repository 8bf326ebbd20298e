/*
 * Checks an installer's bytes against a minisign signature and then its version against the signed
 * and the running one. The steps run from key to signature to bytes to versions, and the first
 * that fails decides the failure kind and its log text. No failure returned means that every check
 * that applied has passed.
 */
#include "updater/verify.h"

#include "updater/minisign.h"
#include "updater/version.h"

namespace zidivar_lib::updater {

std::optional<VerifyFailure> verify_installer(const VerifyInput& input) {
  using F = VerifyFailure;
  if (input.public_key == nullptr || !*input.public_key) return F{F::no_key, "this build has no updater public key"};
  auto key_text = decode_base64_text(**input.public_key);
  if (!key_text) return F{F::unusable, "the updater public key does not decode"};
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return F{F::unusable, "the updater public key is not a minisign key"};
  auto signature_text = decode_base64_text(input.signature);
  if (!signature_text) return F{F::mismatch, "the signature does not decode"};
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return F{F::mismatch, "the signature is not a minisign signature"};
  if (!minisign_verify(*key, *signature, input.bytes)) return F{F::mismatch, "the kept installer does not match its signature"};
  // Read only after minisign_verify has accepted the signature, so a version named by a rejected
  // one never counts.
  const auto signed_version = signed_version_of(signature->trusted_comment);
  if (!signed_version) {
    if (input.require_signed_version) return F{F::other_version, "the kept installer's signature names no version"};
  } else if (!signed_version_matches(*signed_version, input.candidate_version)) {
    return F{F::other_version, "the kept installer was signed for another version"};
  }
  // A genuine old release, signed and named as what it is, must not be replayed as new.
  if (!input.running_version.empty() &&
      !record_version_is_newer(input.candidate_version, input.running_version, input.accept_prereleases)) {
    // An equal version ends here as well, since its precedence is 0, and so does one that does not
    // parse.
    return F{F::other_version, "the kept installer is not newer than this app"};
  }
  return std::nullopt;
}

bool looks_like_release_archive(std::string_view bytes) {
  // The size test guards both reads. Without the casts a signed char would hold 0x8b as -117 and
  // never equal 139.
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

}  // namespace zidivar_lib::updater
