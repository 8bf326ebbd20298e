/*
 * Turns an error code into display text and into a kind, and a kind into its name. Codes of the
 * system and generic categories are read as errno numbers; for others the text is the category's
 * own message and the kind is `other`. IoError's from_system stores the kind at once, while its
 * text is built on each request.
 */
#include "lib/io_error.h"

#include <cerrno>
#include <cstring>

namespace zidivar_lib {

std::string io_error_text(const std::error_code& error) {
  // The number means an errno only in these two categories. An iostream error of value 1, for
  // instance, would otherwise read as EPERM.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be buf.
    const char* text = ::strerror_r(error.value(), buf, sizeof buf);
    // The text is copied into the result before buf goes out of scope. ENOENT ends in "(os error
    // 2)".
    return std::string(text) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

IoErrorKind io_error_kind(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return IoErrorKind::other;
  }
  switch (error.value()) {
    case ENOENT: return IoErrorKind::not_found;
    // Both numbers give one kind, so only io_error_text still tells them apart, as 13 and 1 on
    // Linux.
    case EACCES:
    case EPERM: return IoErrorKind::permission_denied;
    case EEXIST: return IoErrorKind::already_exists;
    // EWOULDBLOCK is the same number on Linux, so it lands here too and a second label for it
    // would not compile.
    case EAGAIN: return IoErrorKind::would_block;
    case EINVAL: return IoErrorKind::invalid_input;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    case EINTR: return IoErrorKind::interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::unsupported;
    case ENOMEM: return IoErrorKind::out_of_memory;
    case ENOTDIR: return IoErrorKind::not_a_directory;
    case EISDIR: return IoErrorKind::is_a_directory;
    case ENOTEMPTY: return IoErrorKind::directory_not_empty;
    case EROFS: return IoErrorKind::read_only_filesystem;
    case ELOOP: return IoErrorKind::filesystem_loop;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::storage_full;
    case EFBIG: return IoErrorKind::file_too_large;
    case EBUSY:
    case ETXTBSY: return IoErrorKind::resource_busy;
    case EXDEV: return IoErrorKind::crosses_devices;
    case ENAMETOOLONG: return IoErrorKind::invalid_filename;
    // Errno values without a kind of their own, such as EIO, end here, as does zero.
    default: return IoErrorKind::other;
  }
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::not_found: return "NotFound";
    case IoErrorKind::permission_denied: return "PermissionDenied";
    case IoErrorKind::already_exists: return "AlreadyExists";
    case IoErrorKind::would_block: return "WouldBlock";
    case IoErrorKind::invalid_input: return "InvalidInput";
    // io_error_kind never answers this kind, write_zero or unexpected_eof; they have to be set
    // directly, as through IoError::made.
    case IoErrorKind::invalid_data: return "InvalidData";
    case IoErrorKind::timed_out: return "TimedOut";
    case IoErrorKind::write_zero: return "WriteZero";
    case IoErrorKind::interrupted: return "Interrupted";
    case IoErrorKind::unsupported: return "Unsupported";
    case IoErrorKind::unexpected_eof: return "UnexpectedEof";
    case IoErrorKind::out_of_memory: return "OutOfMemory";
    case IoErrorKind::not_a_directory: return "NotADirectory";
    case IoErrorKind::is_a_directory: return "IsADirectory";
    case IoErrorKind::directory_not_empty: return "DirectoryNotEmpty";
    case IoErrorKind::read_only_filesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::filesystem_loop: return "FilesystemLoop";
    case IoErrorKind::storage_full: return "StorageFull";
    case IoErrorKind::file_too_large: return "FileTooLarge";
    case IoErrorKind::resource_busy: return "ResourceBusy";
    case IoErrorKind::crosses_devices: return "CrossesDevices";
    case IoErrorKind::invalid_filename: return "InvalidFilename";
    case IoErrorKind::other: return "Other";
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new kind lacks a name.
  return "Other";
}

}  // namespace zidivar_lib
