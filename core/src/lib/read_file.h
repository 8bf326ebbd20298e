#pragma once
// Reading a whole file, with the error as the program reports it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "lib/io_error.h"

namespace zidivar_lib {

inline constexpr std::size_t no_read_limit = std::numeric_limits<std::size_t>::max();

// Whether the last part of the path may be a symbolic link.
enum class Links { follow, refuse };

// Opens a regular file for reading without ever waiting: a FIFO, a device or
// a socket where a data file belongs is refused (kind InvalidInput, "the file
// is not a regular file") before anything is read from it, since opening or
// reading one can block the program for good. A folder is IsADirectory. The
// descriptor is the caller's to close.
std::expected<int, IoError> open_regular_file(const std::filesystem::path& path, Links links = Links::follow);

// A file larger than `max_bytes` is not read: kind FileTooLarge, "the file is
// larger than ZidiVar reads ({} MB)". Each reader's limit is far above what
// the program itself writes, so only a foreign or damaged file meets it.
// The refusal of an entry that is neither a regular file nor a folder.
IoError not_a_regular_file();

// Only a regular file is read, as open_regular_file opens it.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes = no_read_limit,
                                              Links links = Links::follow);

// As read_file, and the bytes must be UTF-8: otherwise kind InvalidData,
// "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes = no_read_limit, Links links = Links::follow);

// A file read a chunk at a time, for a reader that never needs all of it at
// once. The same size limit as read_file, checked when it opens and again as
// it is read, since a file may grow meanwhile.
class ChunkedFile {
 public:
  static std::expected<ChunkedFile, IoError> open(const std::filesystem::path& path, std::size_t max_bytes = no_read_limit,
                                                  Links links = Links::follow);
  ChunkedFile(ChunkedFile&& other) noexcept;
  ChunkedFile& operator=(ChunkedFile&&) = delete;
  ChunkedFile(const ChunkedFile&) = delete;
  ~ChunkedFile();

  // The size the file had when it was opened.
  std::size_t size() const { return size_; }
  // Up to `room` bytes into `into`; 0 at the end, and after an error, which error() then holds.
  std::size_t read(char* into, std::size_t room);
  const std::optional<IoError>& error() const { return error_; }

 private:
  ChunkedFile(int fd, std::size_t size, std::size_t max_bytes) : fd_(fd), size_(size), max_bytes_(max_bytes) {}
  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t max_bytes_ = 0;
  std::size_t read_ = 0;
  std::optional<IoError> error_;
};

}  // namespace zidivar_lib
