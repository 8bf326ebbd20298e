/*
 * Checks how text and paths are disguised before they reach a log: a tag is recomputed here
 * directly from libsodium's SHA-256 and compared, and paths are cut down to their last part. The
 * salt that goes in front of the tagged text is followed from its creation to the file it is kept
 * in. Since keeping a salt changes the whole process, those cases run in child processes, which
 * report through their exit code and leave the file for the parent to inspect.
 */
#include "redact/redact.h"
#include "diag/diag.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "lib/logger.h"
#include "support/death_style.h"
#include "support/temp_dir.h"

namespace zidivar_lib::redact {
namespace {

// The first four digest bytes give eight hex digits, so with the "#" a tag has nine characters,
// and the tenth place in the buffer holds the terminator.
std::string expected_tag(const std::vector<unsigned char>& input) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, input.data(), input.size());
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return buf;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into the result.
std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RedactionTag, IsTheSaltedDigestPrefix) {
  Salt salt{};
  // The bytes run 1, 8, 15 and so on, all different at first, so a salt used in the wrong order
  // would change the digest.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::vector<unsigned char> input(salt.begin(), salt.end());
  const std::string text = "Meeting notes";
  input.insert(input.end(), text.begin(), text.end());
  EXPECT_EQ(redaction_tag(salt, text), expected_tag(input));

  Salt other = salt;
  other[0] ^= 0xFF;
  EXPECT_NE(redaction_tag(other, text), redaction_tag(salt, text));
  // An empty text is tagged by the salt alone; without a salt, by the text alone.
  EXPECT_EQ(redaction_tag(salt, ""), expected_tag({salt.begin(), salt.end()}));
  EXPECT_EQ(redaction_tag(std::nullopt, "abc"), expected_tag({'a', 'b', 'c'}));
  EXPECT_EQ(redaction_tag(salt, text).size(), 9u);
}

TEST(ElidedPath, ShowsOnlyTheFileName) {
  EXPECT_EQ(elided_path("/home/ana/Documents/Meeting notes.md"), "…/Meeting notes.md");
  EXPECT_EQ(elided_path("Meeting notes.md"), "…/Meeting notes.md");
  EXPECT_EQ(elided_path("/"), "…");
  EXPECT_EQ(elided_path(""), "…");
  EXPECT_EQ(elided_path("/home/ana/.."), "…");
  // Each byte that is not valid UTF-8 becomes its own U+FFFD, so two bad bytes give two marks,
  // while the valid two-byte é below passes through unchanged.
  EXPECT_EQ(elided_path("/tmp/bad\xff\xfename"), "…/bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_EQ(elided_path("/tmp/caf\xC3\xA9.md"), "…/caf\xC3\xA9.md");
}

TEST(NewSalt, IsLaidOutAsAVersionFourUuid) {
  // One salt could carry the right version and variant bits by chance, so the check is repeated on
  // 32 of them.
  for (int i = 0; i < 32; ++i) {
    const Salt s = new_salt();
    EXPECT_EQ(s[6] & 0xF0, 0x40);
    EXPECT_EQ(s[8] & 0xC0, 0x80);
  }
}

// keep_log_salt sets a once-per-process value, so each case runs in its own process.
TEST(KeepLogSaltDeathTest, AFreshFolderGetsAPrivateSaltThatTheNextRunReads) {
  zidivar_test::ForkedDeathTests forked;
  zidivar_test::TempDir dir;
  const auto data = dir.path() / "in.tovu.zidivar";
  EXPECT_EXIT(
      {
        keep_log_salt(data);
        std::exit(log_salt().has_value() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  const auto bytes = read_bytes(data / salt_file_name);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[6] & 0xF0, 0x40);
  EXPECT_EQ(bytes[8] & 0xC0, 0x80);
  struct stat st{};
  ASSERT_EQ(::stat((data / salt_file_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second run reads the same salt and so makes the same tags.
  Salt kept{};
  // The size check above keeps this copy within the salt.
  std::copy(bytes.begin(), bytes.end(), kept.begin());
  const std::string expected = redaction_tag(kept, "same text");
  EXPECT_EXIT(
      {
        keep_log_salt(data);
        std::exit(tag("same text") == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(KeepLogSaltDeathTest, ADamagedSaltFileIsLeftAloneAndAFreshSaltServesTheRun) {
  zidivar_test::ForkedDeathTests forked;
  zidivar_test::TempDir dir;
  const std::vector<unsigned char> fifteen(15, 0xAB);
  {
    // The inner block closes the stream, so all fifteen bytes, one short of a salt, are on disk
    // before the child starts.
    std::ofstream out(dir.path() / salt_file_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(fifteen.data()), 15);
  }
  EXPECT_EXIT(
      {
        logging::init_logging(diag::log_intake());
        keep_log_salt(dir.path());
        std::exit(log_salt().has_value() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");  // nothing is logged about it
  EXPECT_EQ(read_bytes(dir.path() / salt_file_name), fifteen);
}

TEST(RedactTag, BeforeTheSaltIsKeptTagsAreUnsalted) {
  // This test process never keeps a salt.
  EXPECT_EQ(tag("abc"), redaction_tag(std::nullopt, "abc"));
}

}  // namespace
}  // namespace zidivar_lib::redact
