/*
 * Supplies random bytes from a replaceable source and formats them as UUIDs. random_bytes uses the
 * installed source or, when none is set, getrandom; new_uuid_v4 builds on it. The source is shared
 * between threads under one mutex.
 */
#include "history/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/logger.h"
#include "lib/panic.h"

namespace zidivar_lib::history {
namespace {

std::mutex g_mutex;
RandomSource g_source;

std::expected<void, std::error_code> system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each turn continues after what is already
  // filled; a signal's interruption is simply retried.
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

void set_random_source(RandomSource source) {
  std::lock_guard guard(g_mutex);
  g_source = std::move(source);
}

std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out) {
  // Copied out so the source runs without the lock; one that itself called set_random_source would
  // otherwise deadlock.
  RandomSource source;
  {
    std::lock_guard guard(g_mutex);
    source = g_source;
  }
  return source ? source(out) : system_random(out);
}

std::string new_uuid_v4() {
  std::uint8_t b[16];
  if (auto filled = random_bytes(b); !filled) {
    const std::string message = fmt::format("could not retrieve random bytes for uuid: {}", io_error_text(filled.error()));
    // Logged first so the diagnostic log keeps why the program stopped.
    log::error("zidivar_lib::history", "{}", message);
    logging::drain_diagnostic_log();
    panic(message);
  }
  // Sets the version and variant bits: 0xFF in both bytes becomes 0x4F and 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace zidivar_lib::history
