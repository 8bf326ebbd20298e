// Minisign verification against signatures a test key writes, and the rules
// for the version a signature names.
#include "updater/minisign.h"
#include "updater/verify.h"

#include <gtest/gtest.h>

#include "support/minisign_signer.h"

namespace zidivar_lib::updater {
namespace {

using zidivar_test::TestSigningKey;

TEST(Minisign, a_signature_verifies_only_over_its_own_bytes_key_and_trusted_comment) {
  TestSigningKey key, other;
  const std::optional<std::string> public_key = key.public_key_setting();
  const std::string bytes = "\x1f\x8b release bytes";
  // Runs the whole check for candidate 1.0.4 on a running 1.0.3, with a signed version required.
  // The result is the failure, so an empty one means the signature was accepted and EXPECT_FALSE
  // marks success.
  auto verify = [&](const std::string& signature, std::string_view data) {
    return verify_installer({&public_key, signature, data, "1.0.4", "1.0.3", true, false});
  };
  EXPECT_FALSE(verify(key.sign(bytes, "version:1.0.4"), bytes));
  EXPECT_FALSE(verify(key.sign(bytes, "version:1.0.4", false), bytes)) << "the legacy form over the bytes themselves";
  EXPECT_EQ(verify(key.sign(bytes, "version:1.0.4"), bytes + "!")->kind, VerifyFailure::mismatch);
  EXPECT_EQ(verify(other.sign(bytes, "version:1.0.4"), bytes)->kind, VerifyFailure::mismatch);

  // A trusted comment changed after signing breaks the global signature.
  const std::string signed_text = *decode_base64_text(key.sign(bytes, "version:1.0.4"));
  auto parsed = parse_minisign_signature(signed_text);
  ASSERT_TRUE(parsed);
  parsed->trusted_comment = "version:1.0.5";
  // Calls the signature check directly. Through verify_installer the version rule would also
  // refuse 1.0.5 for candidate 1.0.4, and the test would not show that the global signature caught
  // the change.
  EXPECT_FALSE(minisign_verify(*parse_minisign_public_key(*decode_base64_text(*public_key)), *parsed, bytes));

  // No key and an unusable key are told apart by their text, and a valid signature helps in
  // neither case.
  const std::optional<std::string> none;
  EXPECT_EQ(verify_installer({&none, key.sign(bytes, "version:1.0.4"), bytes, "1.0.4", "1.0.3", true, false})->text,
            "this build has no updater public key");
  const std::optional<std::string> garbage = "bm90IGEga2V5";
  EXPECT_EQ(verify_installer({&garbage, key.sign(bytes, "version:1.0.4"), bytes, "1.0.4", "1.0.3", true, false})->text,
            "the updater public key is not a minisign key");
}

TEST(Minisign, the_signed_version_must_name_the_candidate_and_be_newer_than_this_app) {
  TestSigningKey key;
  const std::optional<std::string> public_key = key.public_key_setting();
  const std::string bytes = "\x1f\x8b";
  struct Case {
    const char* comment;
    const char* candidate;
    bool required;
    std::optional<VerifyFailure::Kind> failure;
  };
  // A leading v is ignored, but build metadata counts: 1.0.4+build.2 does not name 1.0.4. A
  // comment without a version passes only where none is required. In the last two rows the signed
  // version matches the candidate, yet 1.0.3 and 1.0.2 are not newer than the running 1.0.3.
  const Case cases[] = {
      {"timestamp:1\tversion:1.0.4\tfile:z", "1.0.4", true, std::nullopt},
      {"version:v1.0.4", "1.0.4", true, std::nullopt},
      {"version:1.0.4+build.2", "1.0.4", true, VerifyFailure::other_version},
      {"version:1.0.5", "1.0.4", true, VerifyFailure::other_version},
      {"timestamp:1", "1.0.4", true, VerifyFailure::other_version},
      {"timestamp:1", "1.0.4", false, std::nullopt},
      {"version:1.0.3", "1.0.3", true, VerifyFailure::other_version},  // the running version again
      {"version:1.0.2", "1.0.2", true, VerifyFailure::other_version},  // an older one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    auto failure = verify_installer({&public_key, key.sign(bytes, c.comment), bytes, c.candidate, "1.0.3", c.required, false});
    EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.failure);
  }
  // The first version field wins, and a field counts only if "version:" stands at its very start.
  EXPECT_EQ(signed_version_of("a\tversion:2.0.0\tversion:3.0.0"), "2.0.0");
  EXPECT_EQ(signed_version_of("myversion:2.0.0"), std::nullopt);
}

}  // namespace
}  // namespace zidivar_lib::updater
