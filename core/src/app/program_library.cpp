/*
 * Finds the program library next to the executable, proves that it comes from the same build, and
 * only then loads it and looks up its entry. The proof reads the ELF headers and notes as plain
 * file data, because loading a library already runs its initialisers. Failures travel back as
 * sentences fit to show a user, with paths in their shortened form.
 */
#include "app/program_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "lib/io_error.h"
#include "redact/redact.h"

namespace zidivar_lib {
namespace {

constexpr std::size_t max_note_segment = 1 << 16;

// Rounds up to a multiple: 5 to 4 gives 8, and 8 stays 8. The second argument must not be 0.
std::size_t align_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The build identity among the notes of one PT_NOTE segment, if it is there.
std::optional<std::string> build_id_in_notes(const std::vector<char>& notes, std::size_t alignment) {
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;
    // Copied out because a note may start at an address that does not suit the header type.
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    // Name and description are each padded. With a 12-byte header at 0, a 4-byte name and a
    // 20-byte description at alignment 4, the description starts at 16 and the next note at 36.
    const std::size_t desc_at = name_at + align_up(header.n_namesz, alignment);
    const std::size_t next = desc_at + align_up(header.n_descsz, alignment);
    // Lengths come from the file, so they are checked before the name or description is read. The
    // padding of the last note must fit as well.
    if (desc_at > notes.size() || next > notes.size() || next <= at) return std::nullopt;
    // The name's length of 4 includes its closing zero byte.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
      static constexpr char digits[] = "0123456789abcdef";
      std::string hex;
      for (std::size_t i = 0; i < header.n_descsz; ++i) {
        // Unsigned, since a negative char would index outside the digits. A byte of 0x3a becomes
        // "3a", so the expected identity must be in lower case too.
        const auto byte = static_cast<unsigned char>(notes[desc_at + i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
      }
      return hex;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> elf_build_id(const std::filesystem::path& file) {
  const std::string shown = redact::elided_path(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(shown + " cannot be read");
  Elf64_Ehdr elf;
  // The entry size is checked because the segment table is read straight into an array of that
  // type.
  if (!in.read(reinterpret_cast<char*>(&elf), sizeof elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 ||
      elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::unexpected(shown + " is not a 64-bit program library");
  }
  std::vector<Elf64_Phdr> segments(elf.e_phnum);
  in.seekg(static_cast<std::streamoff>(elf.e_phoff));
  if (!in.read(reinterpret_cast<char*>(segments.data()),
               static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)))) {
    return std::unexpected(shown + " is cut short");
  }
  for (const Elf64_Phdr& segment : segments) {
    // The size limit is applied before the buffer is allocated.
    if (segment.p_type != PT_NOTE || segment.p_filesz > max_note_segment) continue;
    std::vector<char> notes(segment.p_filesz);
    in.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!in.read(notes.data(), static_cast<std::streamsize>(notes.size()))) return std::unexpected(shown + " is cut short");
    // Any alignment other than 8 is taken as 4, which also keeps a stored 0 from becoming a
    // divisor.
    if (auto id = build_id_in_notes(notes, segment.p_align == 8 ? 8 : 4)) return *id;
  }
  return std::unexpected(shown + " carries no build identity");
}

std::expected<ProgramEntry, std::string> open_program_library(const std::filesystem::path& library,
                                                               std::string_view expected_build_id) {
  const auto id = elf_build_id(library);
  if (!id) return std::unexpected(id.error());
  if (*id != expected_build_id) {
    return std::unexpected(redact::elided_path(library) +
                           " belongs to another build of ZidiVar than this program; reinstall ZidiVar");
  }
  // Every symbol bound now: a library that does not fit fails here, not mid-run.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    // Copied at once, since the loader's message lasts only until the next call into it.
    std::string why = error ? error : "unknown error";
    // The loader's sentence names the full path; the shown form is enough.
    if (const auto at = why.find(library.string()); at != std::string::npos) {
      why.replace(at, library.string().size(), redact::elided_path(library));
    }
    if (why.find(redact::elided_path(library)) == std::string::npos) why = redact::elided_path(library) + ": " + why;
    return std::unexpected(why + " (the program library cannot be loaded)");
  }
  void* entry = dlsym(handle, program_entry_symbol);
  if (entry == nullptr) return std::unexpected(redact::elided_path(library) + " has no program entry");
  // The handle is not closed, so the entry stays valid for the rest of the process.
  return reinterpret_cast<ProgramEntry>(entry);
}

std::expected<std::filesystem::path, std::string> library_beside_executable(std::string_view name) {
  std::error_code error;
  // The link names the real file even when the program was started through a symbolic link, so a
  // program in /opt/app looks in /opt/app/lib.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the program's own location cannot be read: " + io_error_text(error));
  return exe.parent_path() / "lib" / name;
}

}  // namespace zidivar_lib
