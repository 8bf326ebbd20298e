/*
 * Checks that a program library is opened only when its ELF build identity matches the one
 * expected, and that refusals name the file and the reason. Two probe libraries, whose paths come
 * from build macros, supply a matching and an identity-free case.
 */
#include "app/program_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zidivar_lib;

namespace {

const fs::path probe = PROGRAM_LIBRARY_PROBE;
const fs::path probe_without_id = PROGRAM_LIBRARY_PROBE_WITHOUT_ID;

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does not
// load it. A handle found this way adds a reference, which dlclose gives back.
bool loaded(const fs::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The refusal has to come first: once the right identity has opened the probe, loaded() could no
// longer show that a refused library stayed out.
TEST(ProgramLibrary, a_library_of_another_build_is_refused_without_being_loaded_and_the_right_one_runs) {
  const auto id = elf_build_id(probe);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 40u) << "a SHA-1 build identity: " << *id;

  std::string other = *id;
  // Changing only the last digit keeps the length and the rest equal, so a comparison of length or
  // prefix would not notice.
  other.back() = other.back() == '0' ? '1' : '0';
  const auto refused = open_program_library(probe, other);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("belongs to another build of ZidiVar than this program"), std::string::npos)
      << refused.error();
  EXPECT_FALSE(loaded(probe)) << "the refused library's code was loaded";

  const auto entry = open_program_library(probe, *id);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)(nullptr), 42);
}

TEST(ProgramLibrary, a_file_that_is_no_program_library_gives_a_sentence_naming_it) {
  zidivar_test::TempDir dir;
  zidivar_test::spit(dir.path() / "text.so", "not a library at all, but longer than an ELF header would be....");
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  zidivar_test::spit(dir.path() / "short.so", "\x7f" "ELF");
  struct Case {
    fs::path file;
    const char* says;
  };
  const Case cases[] = {
      {dir.path() / "missing.so", "missing.so cannot be read"},
      {dir.path() / "text.so", "text.so is not a 64-bit program library"},
      {dir.path() / "short.so", "short.so is not a 64-bit program library"},
      {probe_without_id, "carries no build identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto opened = open_program_library(c.file, "00");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
  }
}

TEST(ProgramLibrary, the_library_is_looked_for_in_the_lib_folder_beside_the_running_executable) {
  const auto at = library_beside_executable("libzidivar-program.so");
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(*at, fs::read_symlink("/proc/self/exe").parent_path() / "lib" / "libzidivar-program.so");
}

}  // namespace
