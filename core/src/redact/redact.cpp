/*
 * Turns text into short salted hash tags for the log and keeps the salt in a file, so that equal
 * text gets an equal tag across launches. At start-up the stored salt is loaded, or a new one made
 * and stored, and then published once for the process. Tags made before that are unsalted and do
 * not match later ones for the same text.
 */
#include "redact/redact.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "lib/io_error.h"
#include "lib/read_file.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace zidivar_lib::redact {
namespace {

constexpr std::string_view target = "zidivar_lib::redact";

// Set at most once per run; readers see no salt or the final one.
std::atomic<bool> g_salt_set{false};
// Plain data, guarded by the flag above: it is written before the flag is set and may be read only
// after the flag was seen set.
Salt g_salt{};
std::once_flag g_salt_once;

// The first salt wins and later calls change nothing, so tags stay comparable within a run.
void set_salt(const Salt& salt) {
  std::call_once(g_salt_once, [&] {
    g_salt = salt;
    g_salt_set.store(true, std::memory_order_release);
  });
}

// Exactly 16 bytes, or nothing.
std::optional<Salt> read_salt(const std::filesystem::path& file) {
  const auto opened = open_regular_file(file);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  Salt salt{};
  std::uint8_t extra;
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(salt.size())) {
    ssize_t n = ::read(fd, salt.data() + got, salt.size() - static_cast<std::size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // The extra read must hit the end of the file: 15 bytes or 17 are both refused.
  const bool exact = got == static_cast<ssize_t>(salt.size()) && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  if (!exact) return std::nullopt;
  return salt;
}

void warn_not_persisted(const std::filesystem::path& file, const std::error_code& error) {
  log::warn(target, "redact: could not persist {} ({}) — {}", elided_path(file), io_error_text(error),
            "log tags stay salted but are regenerated at every launch, so they will not correlate across restarts");
}

}  // namespace

// The tag is "#" and the first four digest bytes as eight hex digits, so a byte 0x3A gives "3a".
// With only 32 bits, different texts can share a tag.
std::string redaction_tag(const std::optional<Salt>& salt, std::string_view text) {
  if (sodium_init() < 0) std::abort();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  if (salt) crypto_hash_sha256_update(&state, salt->data(), salt->size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "#";
  for (int i = 0; i < 4; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::optional<Salt> log_salt() {
  // This acquire pairs with the release in set_salt; without it a reader could see the flag but a
  // half-written salt.
  if (!g_salt_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_salt;
}

std::string tag(std::string_view text) { return redaction_tag(log_salt(), text); }

// Keeps only the last component: "/a/b/c" becomes "…/c", while "/a/b/" has no file name and
// becomes "…".
std::string elided_path(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const std::string raw = name.native();
  if (raw.empty() || raw == "." || raw == "..") return "…";
  // Invalid UTF-8 is shown as U+FFFD, never as raw bytes.
  return "…/" + utf8::lossy(raw);
}

Salt new_salt() {
  if (sodium_init() < 0) std::abort();
  Salt salt;
  randombytes_buf(salt.data(), salt.size());
  // These two lines set the version and variant bits of a random UUID: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF below. The other 122 bits stay random.
  salt[6] = static_cast<std::uint8_t>((salt[6] & 0x0F) | 0x40);
  salt[8] = static_cast<std::uint8_t>((salt[8] & 0x3F) | 0x80);
  return salt;
}

// Every path ends in set_salt, so a salt is in force afterwards even when the file could not be
// read or written.
void keep_log_salt(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / salt_file_name;
  if (auto existing = read_salt(file)) {
    set_salt(*existing);
    return;
  }
  const Salt fresh = new_salt();
  std::error_code ignored;
  // Only a folder made here is made private: one already there may be a link to the user's own.
  if (std::filesystem::create_directories(data_dir, ignored)) ::chmod(data_dir.c_str(), 0700);

  // Created exclusively: two instances starting together never overwrite each other's salt.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::size_t written = 0;
    std::error_code write_error;
    while (written < fresh.size()) {
      ssize_t n = ::write(fd, fresh.data() + written, fresh.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno, so EIO is given as the reason.
        write_error = std::error_code(n < 0 ? errno : EIO, std::system_category());
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (write_error) warn_not_persisted(file, write_error);
    set_salt(fresh);
    return;
  }
  // Saved at once, before another call can overwrite errno.
  const int open_errno = errno;
  // The existing file is read again, not replaced. If it still does not hold exactly one salt, the
  // fresh one serves for this run only.
  if (open_errno == EEXIST) {
    // Another instance won the race a moment ago, or a damaged file lies there.
    set_salt(read_salt(file).value_or(fresh));
    return;
  }
  warn_not_persisted(file, std::error_code(open_errno, std::system_category()));
  set_salt(fresh);
}

}  // namespace zidivar_lib::redact
