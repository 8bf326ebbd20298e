/*
 * Turns minisign key and signature texts into fixed-size structs and checks a file's bytes against
 * them with libsodium. The parsers settle line counts, decoded lengths and algorithm letters, so
 * minisign_verify needs no length checks of its own. The version helpers work on the trusted
 * comment, which proves nothing until minisign_verify has accepted the signature carrying it.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "lib/utf8.h"
#include "updater/version.h"

namespace zidivar_lib::updater {
namespace {

std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
  // Four characters give three bytes; the extra 3 cover the rounding of the division.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because end is passed, libsodium reports where it stopped instead of failing on leftover
  // characters, so the comparison with the text's end is what refuses them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's lines without their line ends; a trailing empty line does not count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n" gives one line, since nothing is left after it; "a\n\n" gives two, the second empty.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_untrusted(std::string_view line) { return line.starts_with("untrusted comment: "); }

std::string_view strip_v(std::string_view s) {
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<std::string> decode_base64_text(std::string_view text) {
  // sodium_init answers 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return std::nullopt;
  auto bytes = base64_bytes(text);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_untrusted(lines[0])) return std::nullopt;
  auto bytes = base64_bytes(lines[1]);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() != 4 || !starts_untrusted(lines[0]) || !lines[2].starts_with(trusted)) return std::nullopt;
  auto bytes = base64_bytes(lines[1]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature.
  if (!bytes || bytes->size() != 74 || (*bytes)[0] != 'E') return std::nullopt;
  MinisignSignature sig;
  if ((*bytes)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*bytes)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(trusted.size()));
  auto global = base64_bytes(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes) {
  if (sodium_init() < 0) return false;
  // Neither signature covers the key id, so a match proves nothing by itself; it only rules out a
  // signature that names another key.
  if (key.key_id != signature.key_id) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int verified = -1;
  if (signature.prehashed) {
    // The length must stay at the full 64 bytes: BLAKE2b mixes it into the hash, so a shorter
    // digest is not a prefix of the longer one.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), data, bytes.size(), key.key.data());
  }
  if (verified != 0) return false;
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix. This ties the comment to this file's signature, so one copied from another release
  // fails here.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

std::optional<std::string> signed_version_of(std::string_view trusted_comment) {
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    // "timestamp:1\tversion:1.2.0" gives "1.2.0" on the second pass.
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

bool signed_version_matches(std::string_view signed_version, std::string_view candidate_version) {
  const std::string_view a = strip_v(signed_version);
  const std::string_view b = strip_v(candidate_version);
  // A strict parse accepts only the canonical text, so equal parts mean equal texts.
  if (parse_semver(a) && parse_semver(b)) return a == b;
  // Here the leading "v"s count again: "vnightly" does not match "nightly".
  return signed_version == candidate_version;
}

}  // namespace zidivar_lib::updater
