#pragma once
// The lowercase hex SHA-256 of some bytes: the form a catalog or manifest pins.
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace zidivar_test {

inline std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

}  // namespace zidivar_test
