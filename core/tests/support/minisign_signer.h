#pragma once
// A minisign signing key made fresh by a test, and the signature files it
// writes, so update tests verify real signatures without any real key.
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace zidivar_test {

class TestSigningKey {
 public:
  TestSigningKey() {
    (void)sodium_init();
    crypto_sign_keypair(public_, secret_);
    randombytes_buf(id_, sizeof id_);
  }

  // The Base64 of the public-key file, as the updater's setting carries it.
  std::string public_key_setting() const {
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), id_, id_ + 8);
    raw.insert(raw.end(), public_, public_ + 32);
    return base64("untrusted comment: minisign public key of a test\n" + base64(raw) + "\n");
  }

  // The Base64 of a signature file over `bytes`, as a feed carries it.
  std::string sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    unsigned char signature[64];
    if (prehashed) {
      crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_);
    } else {
      crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           secret_);
    }
    std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id_, id_ + 8);
    line.insert(line.end(), signature, signature + 64);
    std::vector<unsigned char> global_input(signature, signature + 64);
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), secret_);
    const std::string file = "untrusted comment: signature from a test key\n" + base64(line) +
                             "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                             base64(std::vector<unsigned char>(global, global + 64)) + "\n";
    return base64(file);
  }

 private:
  static std::string base64(std::string_view text) {
    return base64(std::vector<unsigned char>(text.begin(), text.end()));
  }
  static std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

  unsigned char public_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_[crypto_sign_SECRETKEYBYTES];
  unsigned char id_[8];
};

}  // namespace zidivar_test
