#pragma once
// The rest of the program (the shell, the web views and every module beyond
// the early start) is a library that lies in the executable's own lib/ folder.
// It is opened by its exact path, never through a search path, and only when
// its build identity is the one this executable was linked with, so an
// executable and a library from different builds never run together.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/early_start.h"

namespace zidivar_lib {

// The library's entry: runs the program from the early start; never returns.
using ProgramEntry = int (*)(EarlyStart*);
inline constexpr const char* program_entry_symbol = "zidivar_program_entry";

// The GNU build identity of an ELF file, as lowercase hex; an error sentence
// when the file cannot be read or carries none.
std::expected<std::string, std::string> elf_build_id(const std::filesystem::path& file);

// Opens `library` once its build identity is `expected_build_id` and finds
// its entry; the error is the sentence to show.
std::expected<ProgramEntry, std::string> open_program_library(const std::filesystem::path& library,
                                                               std::string_view expected_build_id);

// `name` in the lib/ folder beside the running executable.
std::expected<std::filesystem::path, std::string> library_beside_executable(std::string_view name);

}  // namespace zidivar_lib
