/*
 * Turns note titles into file names, writes note files and reads their times. vault_write_note
 * picks the target name, checks it, and then either writes the old file and renames it or writes
 * the target directly; it returns the path that now holds the text, with any problems that did not
 * stop the save. Names pass through decode and encode so that limits and cuts fall on characters,
 * not bytes. The functions keep no state of their own: vault_write_note relies on its caller to
 * have established that the previous path belongs to the note.
 */
#include "rorover/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "rorover/state.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

// Decodes valid UTF-8 into scalar values.
std::u32string decode(std::string_view text) {
  // The lead byte gives the length and the first bits, and each further byte adds six: C3 A9 gives
  // 3, then 3 * 64 + 0x29 = 0xE9. Callers pass text through utf8::lossy first, since nothing here
  // rejects a malformed sequence.
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b >> 4) == 0xE) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The reverse of decode: 0xE9 is below 0x800, so it becomes C3 A9. sanitize_note_title also uses
// its output size to count the bytes a character costs.
std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void trim(std::u32string& text) {
  std::size_t start = 0;
  while (start < text.size() && white_space(text[start])) ++start;
  std::size_t end = text.size();
  while (end > start && white_space(text[end - 1])) --end;
  text = text.substr(start, end - start);
}

std::string tag_of(std::string_view bytes) { return redact::tag(utf8::lossy(bytes)); }

// A path that cannot be resolved counts as a different file, so the name search in
// vault_write_note moves on instead of taking over a file it could not identify.
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const fs::path ra = fs::canonical(a, ea);
  const fs::path rb = fs::canonical(b, eb);
  return !ea && !eb && ra == rb;
}

}  // namespace

bool is_blank(std::string_view text) { return utf8::trim_white_space(utf8::lossy(text)).empty(); }

// A blank setting counts as unset. None is returned only when there is neither a custom folder nor
// a data folder.
std::optional<fs::path> notes_dir_of(const std::optional<std::string>& notes_dir) {
  if (notes_dir && !is_blank(*notes_dir)) return fs::path(*notes_dir);
  auto data = platform::data_dir_from_environment();
  if (!data) return std::nullopt;
  return *data / "notes";
}

std::optional<fs::path> resolve_notes_dir(StateRegistry& state) {
  const std::optional<std::string> stored = state.state<NotesDir>().get();
  const bool custom = stored && !is_blank(*stored);
  const std::optional<fs::path> folder = notes_dir_of(stored);
  if (!folder) return std::nullopt;
  std::error_code error;
  // The default folder sits in the data folder, which holds private text; a
  // folder of the user's choice keeps whatever mode the user gave it.
  if (custom) fs::create_directories(*folder, error);
  else error = platform::create_private_folders(*folder);
  // A failed creation is only logged and the path is still returned, so the caller meets the
  // failure when it uses the folder.
  if (error) log::warn(log_target, "rorover: could not create the notes vault: {}", io_error_text(error));
  return folder;
}

// Only the last extension counts, in either case: "a.b.MD" passes, while ".md" is a hidden file
// without a stem and does not.
bool has_note_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

NoteName is_note_file_name(const fs::path& path) {
  if (!has_note_extension(path.filename().native())) return NoteName::not_a_note;
  struct stat st{};
  // stat follows links, so a link to a regular file passes here; classify_note_path checks where
  // it leads. A folder called "x.md" is not a note.
  if (::stat(path.c_str(), &st) != 0) return NoteName::unexamined;
  return S_ISREG(st.st_mode) ? NoteName::note : NoteName::not_a_note;
}

// Cuts at the last dot, so "a.b.md" gives "a.b". A leading dot starts a hidden name, not an
// extension, and is kept.
std::string note_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return utf8::lossy(name);
  return utf8::lossy(name.substr(0, dot));
}

// Replaces forbidden characters with spaces, joins runs of white space, then drops trailing dots:
// " a/b:  c. " becomes "a b c". The result may be empty, and the caller supplies a name for that
// case.
std::string sanitize_note_title(std::string_view title) {
  std::u32string text = decode(utf8::lossy(title));
  for (char32_t& c : text) {
    if (c <= 0x20 || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) c = U' ';
  }
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : text) {
    if (white_space(c)) {
      // A space is only remembered here and written before the next visible character, so none
      // leads or trails; a run of several becomes one.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  while (!joined.empty() && joined.back() == U'.') joined.pop_back();
  trim(joined);
  // A title of dots and separators alone ("././") would leave the stem ".",
  // whose file "..md" is hidden: it is no title at all.
  if (std::ranges::all_of(joined, [](char32_t c) { return c == U'.' || white_space(c); })) joined.clear();
  if (joined.size() > 80) joined.resize(80);
  // The cut at 80 can fall just after a space, which would otherwise end the stem.
  trim(joined);
  // Linux file names take 255 bytes, and 80 characters of emoji are 320: the
  // stem is cut at a character so that ".md" and any " (n)" still fit.
  std::size_t bytes = encode(joined).size();
  if (bytes > max_note_stem_bytes) {
    while (bytes > max_note_stem_bytes) {
      // The last character's own size is subtracted, so the total stays right without encoding the
      // whole stem again: an emoji takes off 4 bytes, a plain letter 1.
      bytes -= encode(std::u32string_view(&joined.back(), 1)).size();
      joined.pop_back();
    }
    trim(joined);
  }
  return encode(joined);
}

// Returns the refusal, or none when the name is acceptable. Used both for ids, before they are
// joined to the folder, and for the final target name.
std::optional<std::string> check_note_file_name(std::string_view name) {
  auto refuse = [&] { return fmt::format("refusing note id that is not a plain filename: {}", tag_of(name)); };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return refuse();
  std::size_t units = 0;
  // Counts UTF-16 units, in which a character from 0x10000 up takes two: 128 emoji make 256 units
  // and are refused. The byte limit below is separate.
  for (char32_t c : decode(utf8::lossy(name))) units += c >= 0x10000 ? 2 : 1;
  if (units >= 256) return refuse();
  if (name.size() > max_file_name_bytes) {
    return fmt::format("refusing note id longer than the {} bytes a file name may have on this computer: {}",
                       max_file_name_bytes, tag_of(name));
  }
  if (name.find('\\') != std::string_view::npos) return refuse();
  if (name.back() == ' ' || name.back() == '.') return refuse();
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return refuse();
  return std::nullopt;
}

std::string file_name_tag(const fs::path& path) { return tag_of(path.filename().native()); }

std::expected<WrittenNote, std::string> vault_write_note(const fs::path& folder, const Note& note,
                                                         const std::optional<fs::path>& previous) {
  fs::path target;
  bool remove_previous = false;
  // An unchanged title keeps its file name as it is. A file made elsewhere as "a:b.md" would
  // otherwise be renamed to "a b.md" by a save that only changed the body.
  if (previous && note_stem(previous->filename().native()) == note.title) {
    target = *previous;
  } else {
    std::string stem = sanitize_note_title(note.title);
    if (stem.empty()) stem = "Untitled";
    bool found = false;
    // Tries "Plan.md", then "Plan (2).md" up to "Plan (100).md".
    for (int n = 1; n <= 100 && !found; ++n) {
      const fs::path candidate = folder / (n == 1 ? stem + ".md" : fmt::format("{} ({}).md", stem, n));
      struct stat st{};
      // lstat, so that a dangling link counts as a taken name.
      if (::lstat(candidate.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) {
          target = candidate;
          remove_previous = previous.has_value();
          found = true;
        } else if (n == 1) {
          // An error other than "not there" on the first name ends the save; on later names it
          // only skips that candidate.
          return std::unexpected("could not read the notes folder: " + IoError::from_errno(err).text());
        }
        continue;
      }
      // The note's own file may hold a numbered name. With "Plan.md" belonging to another note,
      // "Plan (2).md" saved under the title "Plan" arrives here at n = 2 and stays where it is;
      // remove_previous remains false, so it is not removed after the write.
      if (previous && same_file(candidate, *previous)) {
        target = candidate;
        found = true;
      }
    }
    if (!found) return std::unexpected(std::string("could not find a free filename in the vault"));
  }

  const std::string tag = file_name_tag(target);
  if (target.filename().native().size() > max_note_file_name_bytes) {
    // Only a name made outside the program, kept because its title did not change, can be this long.
    log::warn(log_target, "rorover: refusing to write note {}: its file name is longer than {} bytes", tag,
              max_note_file_name_bytes);
    return std::unexpected(fmt::format(
        "that note's file name is too long for ZidiVar to save it safely ({}), so the note was not saved — give it a "
        "shorter title",
        tag));
  }
  // Needed even after sanitizing, because a kept previous name never went through it: "a\b.md" is
  // refused here.
  if (auto refusal = check_note_file_name(target.filename().native())) {
    log::warn(log_target, "rorover: refusing to write note {}: {}", tag, *refusal);
    return std::unexpected(
        fmt::format("that title can't be used as a filename here ({}), so the note was not saved", tag));
  }

  std::string_view body = note.body;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  // Content ends in exactly one newline, "a\n\n" becoming "a\n"; a body of newlines alone gives an
  // empty file.
  const std::string content = body.empty() ? std::string() : std::string(body) + "\n";
  // A new title is one step on disk: the new text replaces the old file,
  // which then takes its new name, so a kill at any moment leaves the note
  // under one of its two names, never under both.
  if (remove_previous && atomic_write(*previous, content)) {
    log::debug(log_target, "rorover: wrote note {}", tag);
    // RENAME_NOREPLACE makes the rename fail if another file took the target name after the search
    // above, instead of overwriting it.
    int renamed = ::renameat2(AT_FDCWD, previous->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse to replace: the free name was just checked.
      struct stat st{};
      // errno is set by hand because the message below is built from it, and a successful lstat
      // would leave the earlier rename's error there.
      renamed = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT ? ::rename(previous->c_str(), target.c_str())
                                                                     : (errno = EEXIST, -1);
    }
    if (renamed == 0) return WrittenNote{target, {}};
    // The text is safe under the previous title; only the new name is missing.
    const std::string error = IoError::from_errno(errno).text();
    const std::string previous_tag = file_name_tag(*previous);
    log::warn(log_target, "rorover: note {} was saved but could not be renamed to {}: {}", previous_tag, tag, error);
    // The returned path is the old one, since that file holds the new text; the caller records it
    // in the index.
    WrittenNote out{*previous, {}};
    push_path_error(out.problems, "the note's file could not take its new title " + tag, error);
    return out;
  }

  // A new note, the same title, or an old file that cannot be written over
  // (gone, or something else now): the text goes under the target name.
  if (auto written = atomic_write(target, content); !written) {
    const std::string error = written.error().text();
    log::warn(log_target, "rorover: write of note {} failed: {}", tag, error);
    return std::unexpected("could not write the note file: " + error);
  }
  log::debug(log_target, "rorover: wrote note {}", tag);
  WrittenNote out{target, {}};
  // Runs only after the new file is written, so the text is not lost if the removal fails. A file
  // already gone counts as removed.
  if (remove_previous && ::unlink(previous->c_str()) != 0 && errno != ENOENT) {
    const std::string error = IoError::from_errno(errno).text();
    const std::string previous_tag = file_name_tag(*previous);
    log::warn(log_target, "rorover: note {} was rewritten as {} but the old file could not be removed: {}",
              previous_tag, tag, error);
    push_path_error(out.problems, "the note's file under its previous title " + previous_tag, error);
  }
  return out;
}

void push_path_error(std::vector<std::string>& problems, std::string_view label, std::string_view error) {
  problems.push_back(fmt::format("{}: {}", label, error));
}

// The line and the generation change under one lock, so a reader holding it cannot see one without
// the other.
void push_leftover_line(DiskLeftovers& leftovers, std::string_view source, std::string_view line) {
  leftovers.with([&](LeftoverReport& report) {
    report.lines.push_back(fmt::format("{}: {}", source, line));
    ++report.generation;
  });
}

// Seconds and nanoseconds to whole milliseconds, rounding down: 1 s and 500,999,999 ns give 1500.
// A time before 1970 gives none, as the result is unsigned.
std::optional<std::uint64_t> epoch_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return std::nullopt;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
}

// The arguments go straight to statx. With flags 0 a link is followed, so the times are those of
// the file it points to.
std::optional<FileTimes> file_times(int fd, const char* path, int flags) {
  struct statx sx{};
  if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  FileTimes t;
  t.mtime_sec = sx.stx_mtime.tv_sec;
  t.mtime_nsec = sx.stx_mtime.tv_nsec;
  // Not every file system reports a creation time; the mask says whether this one did. Otherwise
  // btime_sec stays unset.
  if (sx.stx_mask & STATX_BTIME) {
    t.btime_sec = sx.stx_btime.tv_sec;
    t.btime_nsec = sx.stx_btime.tv_nsec;
  }
  t.size = sx.stx_size;
  return t;
}

std::uint64_t updated_ms_of(const FileTimes& t) { return epoch_ms(t.mtime_sec, t.mtime_nsec).value_or(0); }

// None means unknown and is kept apart from 0, so verify_note_file_identity skips its comparison
// instead of matching two made-up values.
std::optional<std::uint64_t> created_ms_of(const FileTimes& t) {
  if (!t.btime_sec) return std::nullopt;
  return epoch_ms(*t.btime_sec, t.btime_nsec);
}

std::optional<std::uint64_t> creation_ms(const fs::path& path) {
  auto times = file_times(AT_FDCWD, path.c_str(), 0);
  if (!times) return std::nullopt;
  return created_ms_of(*times);
}

}  // namespace zidivar_lib::rorover
