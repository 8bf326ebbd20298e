/*
 * Opens regular files and reads them under a byte limit, either whole or in chunks. read_file and
 * ChunkedFile::open both get their descriptor from open_regular_file, and read_text_file adds a
 * UTF-8 check to read_file. The limit is tested against the reported size first and then against
 * the bytes that really arrive. Failures come back as IoError values, except in ChunkedFile::read,
 * which stores the error for the caller to fetch.
 */
#include "lib/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "lib/utf8.h"

namespace zidivar_lib {
namespace {

IoError too_large(std::size_t max_bytes) {
  // Whole megabytes, rounded down but never below 1: a limit of 10485760 bytes shows as 10, and
  // one of 1000 bytes as 1.
  const std::size_t mb = std::max<std::size_t>(1, max_bytes / (1024 * 1024));
  return IoError::made(IoErrorKind::file_too_large, fmt::format("the file is larger than ZidiVar reads ({} MB)", mb));
}

IoError not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  return not_a_regular_file();
}

}  // namespace

IoError not_a_regular_file() { return IoError::made(IoErrorKind::invalid_input, "the file is not a regular file"); }

std::expected<int, IoError> open_regular_file(const std::filesystem::path& path, Links links) {
  // Looked at first so a device is never even opened; the open's own status
  // below is what counts, since the entry can change in between.
  struct stat st{};
  const int looked = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // A failed lookup is not reported here; the open below meets the problem itself and supplies the
  // error.
  if (looked == 0 && !S_ISREG(st.st_mode)) {
    // Only lstat can report a link, so this is the refuse case. ELOOP is also what O_NOFOLLOW
    // gives, so both routes report the same error.
    if (S_ISLNK(st.st_mode)) return std::unexpected(IoError::from_errno(ELOOP));
    return std::unexpected(not_regular(st));
  }
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Catches a link put in place after the lstat. It covers only the last part of the path; links
  // in parent folders are still followed.
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular(st));
  }
  // A regular file never blocks, but clear the flag so no reader meets EAGAIN.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes, Links links) {
  const auto opened = open_regular_file(path, links);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  std::string out;
  struct stat st{};
  // A failed fstat or a size of 0 only skips the early refusal and the reservation; the loop still
  // reads and enforces the limit.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return std::unexpected(too_large(max_bytes));
    }
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the call before any data arrived, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(error));
    }
    if (n == 0) break;
    // The file may grow while it is read, or report no size at all.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(too_large(max_bytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Unlike read_file, this fails when fstat does, because size() has to answer with the size at
// opening.
std::expected<ChunkedFile, IoError> ChunkedFile::open(const std::filesystem::path& path, std::size_t max_bytes,
                                                     Links links) {
  const auto opened = open_regular_file(path, links);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  // A negative size is raised to 0 first, since converting it to unsigned would give a huge
  // number.
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > max_bytes) {
    ::close(fd);
    return std::unexpected(too_large(max_bytes));
  }
  return ChunkedFile(fd, static_cast<std::size_t>(size), max_bytes);
}

ChunkedFile::ChunkedFile(ChunkedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      read_(other.read_),
      error_(std::move(other.error_)) {}

ChunkedFile::~ChunkedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ChunkedFile::read(char* into, std::size_t room) {
  // An error is final: later calls answer 0 without touching the file. As the end also gives 0,
  // callers must check error() to tell them apart, and `room` must be above 0.
  if (error_ || fd_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = IoError::from_errno(errno);
      return 0;
    }
    read_ += static_cast<std::size_t>(n);
    // A total equal to the limit is allowed. With a limit of 10, chunks of 6 and 5 bytes make 11,
    // so the second call answers 0 although its bytes are already in `into`.
    if (read_ > max_bytes_) {
      error_ = too_large(max_bytes_);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
}

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                   Links links) {
  auto bytes = read_file(path, max_bytes, links);
  // A read error skips the check and is returned unchanged.
  if (bytes && !utf8::valid(*bytes)) {
    return std::unexpected(IoError::made(IoErrorKind::invalid_data, "stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace zidivar_lib
