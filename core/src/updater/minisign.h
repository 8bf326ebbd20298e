#pragma once
// Minisign signatures over Ed25519 (libsodium): the public key and signature
// files as minisign writes them, the check of a file's bytes against both, and
// the version a release's trusted comment names.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature is over BLAKE2b-512 of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file (an untrusted comment line, then the key line).
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// The signature over the bytes, then the global signature over the signature
// and the trusted comment, both with this key.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

// Standard Base64 with padding; none when the text is not that or not UTF-8.
std::optional<std::string> decode_base64_text(std::string_view text);

// The text after "version:" of the first tab-separated field that starts with it.
std::optional<std::string> signed_version_of(std::string_view trusted_comment);
// A signed version names the candidate when both, without leading "v"s, are the
// same semantic version (build metadata included), or else when the texts are equal.
bool signed_version_matches(std::string_view signed_version, std::string_view candidate_version);

}  // namespace zidivar_lib::updater
