/*
 * Keeps a small marker file on disk and measures how much memory is free. The marker calls work on
 * the path from `crash_marker_path`; writing replaces whatever was there, and the file stays until
 * `remove_crash_marker` is called. For memory, `available_memory_mb` passes the text of
 * `/proc/meminfo` to `parse_available_mb`, and `memory_verdict` compares two such figures while
 * keeping "unknown" apart from "too little".
 */
#include "memcheck/memcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "lib/read_file.h"

namespace zidivar_lib::memcheck {
std::filesystem::path crash_marker_path(const std::filesystem::path& data_dir) {
  return data_dir / crash_marker_name;
}

std::expected<std::optional<std::string>, IoError> read_crash_marker(const std::filesystem::path& marker) {
  auto text = read_text_file(marker, 64 * 1024);
  if (text) return std::move(*text);
  // A missing marker is an ordinary answer, not a failure; other read errors reach the caller.
  if (text.error().kind == IoErrorKind::not_found) return std::nullopt;
  return std::unexpected(std::move(text.error()));
}

std::expected<void, IoError> write_crash_marker(const std::filesystem::path& marker, std::string_view name) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::size_t written = 0;
  // `write` may take only part of the name, so the loop goes on from `written`; an interrupted
  // call is repeated.
  while (written < name.size()) {
    const ssize_t n = ::write(fd, name.data() + written, name.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // `close` can overwrite `errno`, so the error of the write is saved first.
      const int error = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

bool remove_crash_marker(const std::filesystem::path& marker) {
  return ::unlink(marker.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::uint64_t> parse_available_mb(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  for (std::size_t start = 0; start < meminfo.size();) {
    // A last line without a line end stops at the text's size; `start` then lies past it and the
    // loop ends.
    const std::size_t end = std::min(meminfo.find('\n', start), meminfo.size());
    std::string_view line = meminfo.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (ec != std::errc() || rest == line.data()) return std::nullopt;
    if (std::string_view(rest, static_cast<std::size_t>(line.data() + line.size() - rest)) != " kB") {
      return std::nullopt;
    }
    // Rounds down to whole MB: `MemAvailable:   8123456 kB` gives 7933.
    return kib / 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> available_memory_mb() {
  auto text = read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_available_mb(*text);
}

std::string_view verdict_name(MemoryVerdict verdict) {
  switch (verdict) {
    case MemoryVerdict::fits: return "fits";
    case MemoryVerdict::tight: return "tight";
    case MemoryVerdict::cannot_tell: return "cannot-tell";
  }
  return "cannot-tell";
}

MemoryVerdict memory_verdict(std::optional<std::uint64_t> required_mb, std::optional<std::uint64_t> available_mb) {
  if (!required_mb || !available_mb) return MemoryVerdict::cannot_tell;
  // Equal figures count as fitting.
  return *available_mb >= *required_mb ? MemoryVerdict::fits : MemoryVerdict::tight;
}

}  // namespace zidivar_lib::memcheck
