#pragma once
// An input or output error as log lines and user sentences show it:
// "{message} (os error {number})", never the library's own text, which can carry a path.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zidivar_lib {

std::string io_error_text(const std::error_code& error);

// What kind of failure an I/O error is, for callers that decide on it and for
// the few warnings that name only the kind ("PermissionDenied").
enum class IoErrorKind {
  not_found,
  permission_denied,
  already_exists,
  would_block,
  invalid_input,
  invalid_data,
  timed_out,
  write_zero,
  interrupted,
  unsupported,
  unexpected_eof,
  out_of_memory,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  read_only_filesystem,
  filesystem_loop,
  storage_full,
  file_too_large,
  resource_busy,
  crosses_devices,
  invalid_filename,
  other,
};

IoErrorKind io_error_kind(const std::error_code& error);
std::string_view io_error_kind_name(IoErrorKind kind);  // CamelCase: "NotFound"

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::error_code code;  // the system's error; empty for one the program makes
  std::string message;   // the program's own message, when code is empty

  static IoError from_system(std::error_code code) { return {io_error_kind(code), code, {}}; }
  static IoError from_errno(int number) { return from_system(std::error_code(number, std::system_category())); }
  static IoError made(IoErrorKind kind, std::string message) { return {kind, {}, std::move(message)}; }

  std::string text() const { return code ? io_error_text(code) : message; }
  std::string_view kind_name() const { return io_error_kind_name(kind); }
};

}  // namespace zidivar_lib
