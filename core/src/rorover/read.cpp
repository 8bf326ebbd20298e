#include "rorover/read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "history/random_id.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "lib/utf8.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "rorover/vault.h"
#include "settings/persist_seam.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

bool compatible(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
  return !a || !b || *a == *b;
}

std::optional<fs::path> real_path(const fs::path& path, int& error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return fs::path(buffer);
}

// Sets the legacy store's line in the leftovers report, or clears it; the
// report changes only when the line does, so a read that meets the same file
// again does not repeat it.
void set_legacy_line(StateRegistry& state, const std::optional<std::string>& line) {
  DiskLeftovers* leftovers = state.try_state<DiskLeftovers>();
  if (!leftovers) return;
  const std::string prefix = std::string(legacy_notes_source) + ": ";
  const bool current = leftovers->with([&](const LeftoverReport& report) {
    std::vector<std::string> held;
    for (const std::string& l : report.lines)
      if (l.starts_with(prefix)) held.push_back(l.substr(prefix.size()));
    return line ? held == std::vector<std::string>{*line} : held.empty();
  });
  if (current) return;
  replace_leftover_lines(*leftovers, legacy_notes_source, line ? std::vector<std::string>{*line} : std::vector<std::string>{});
}

// Parses the legacy store: one JSON array of notes, no key repeated.
std::optional<std::vector<Note>> parse_legacy(const std::string& text) {
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  Json parsed = Json::parse(
      text,
      [&](int, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(value.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (repeated || parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<Note> notes;
  for (const Json& entry : parsed) {
    auto note = decode_json(entry, std::type_identity<Note>{});
    if (!note) return std::nullopt;
    notes.push_back(std::move(*note));
  }
  return notes;
}

// True when every entry was examined and none is a note.
bool folder_holds_no_note(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) empty = false;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const NoteName kind = is_note_file_name(folder / name);
    if (kind != NoteName::not_a_note) {
      empty = false;
      if (kind == NoteName::unexamined) {
        log::warn(log_target, "rorover: could not confirm the vault has no .md files; skipping legacy migration "
                              "rather than risk overwriting or forking a note");
      }
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// What a legacy store looked like when it last failed to read or parse. A
// file that is still the same is not read again at the next listing (a huge
// or endless one would cost its size every time); any change to it, a repair
// included, is read afresh.
struct LegacyStamp {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const LegacyStamp&) const = default;
};

LegacyStamp legacy_stamp(const fs::path& path, const struct stat& st) {
  return {path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::mutex g_failed_legacy_lock;
std::optional<LegacyStamp> g_failed_legacy;

bool failed_before(const LegacyStamp& stamp) {
  std::lock_guard guard(g_failed_legacy_lock);
  return g_failed_legacy == stamp;
}

void remember_failed(std::optional<LegacyStamp> stamp) {
  std::lock_guard guard(g_failed_legacy_lock);
  g_failed_legacy = std::move(stamp);
}

void migrate_legacy(StateRegistry& state, const fs::path& folder) {
  const auto data = platform::data_dir_from_environment();
  if (!data) return;
  const fs::path legacy = *data / "rorover.json";
  const std::string shown = redact::elided_path(legacy);
  struct stat st{};
  if (::lstat(legacy.c_str(), &st) != 0) {
    set_legacy_line(state, std::nullopt);
    return;
  }
  if (!folder_holds_no_note(folder)) {
    // Left in place, but not silently: its notes are still only there.
    set_legacy_line(state, fmt::format("{} still holds notes from an older version that were not moved into your "
                                       "notes folder, because that folder already has notes. The file was left "
                                       "untouched so its contents are still recoverable by hand.",
                                       shown));
    return;
  }
  // Looked at through links, as the read below opens it.
  struct stat seen{};
  std::optional<LegacyStamp> stamp;
  if (::stat(legacy.c_str(), &seen) == 0) stamp = legacy_stamp(legacy, seen);
  std::optional<std::vector<Note>> notes;
  const bool known_bad = stamp && failed_before(*stamp);
  if (!known_bad) {
    if (auto text = read_file(legacy, legacy_store_cap)) notes = parse_legacy(*text);
  }
  if (!notes) {
    if (!known_bad)
      log::warn(log_target, "rorover: legacy {} present but could not be read or parsed; leaving as-is", shown);
    remember_failed(stamp);
    set_legacy_line(state, fmt::format("{} exists but could not be read or parsed, so its notes were not migrated "
                                       "into your notes folder. The file was left untouched so its contents are still "
                                       "recoverable by hand.",
                                       shown));
    return;
  }
  set_legacy_line(state, std::nullopt);
  if (!notes->empty()) {
    log::info(log_target, "rorover: migrating {} note(s) from legacy {} into the vault", notes->size(), shown);
    std::size_t failed = 0;
    for (const Note& old : *notes) {
      Note carried{.title = old.title, .body = old.body};
      if (!vault_write_note(folder, carried, std::nullopt)) ++failed;
    }
    if (failed > 0) {
      log::warn(log_target,
                "rorover: {} of {} legacy note(s) could not be written into the vault; they remain in the archived "
                "backup",
                failed, notes->size());
    }
  }
  const fs::path kept = *data / "rorover.json.migrated";
  if (::rename(legacy.c_str(), kept.c_str()) == 0) {
    log::info(log_target, "rorover: kept legacy backup as {}", redact::elided_path(kept));
  } else {
    log::warn(log_target,
              "rorover: could not archive the legacy notes file ({}) — it still holds every migrated note's text and "
              "nothing will retry this",
              IoError::from_errno(errno).text());
  }
}

std::string note_body(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string body;
  body.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    body.push_back(bytes[i]);
  }
  while (!body.empty() && body.back() == '\n') body.pop_back();
  return body;
}

struct ReadNote {
  Note note;
  std::optional<std::uint64_t> created;
};

static_assert(max_listed_note_bytes == std::size_t{16} << 20, "the reason below names the size");
constexpr std::string_view too_large_reason = "it is larger than ZidiVar lists (16 MiB), so it was left alone";
constexpr std::string_view listing_full_reason =
    "the notes listed before it already fill what one listing carries, so it was left out this time";

// `room`: the most bytes this file may have to be listed.
std::expected<ReadNote, std::string_view> read_note_file(const fs::path& path, std::size_t room) {
  // Never a FIFO put in place of the note after the listing looked at it: that would wait for a writer.
  const auto opened = open_regular_file(path);
  if (!opened) return std::unexpected("it could not be opened");
  const int fd = *opened;
  const auto before = file_times(fd, "", AT_EMPTY_PATH);
  if (before && before->size > room) {
    ::close(fd);
    return std::unexpected(before->size > max_listed_note_bytes ? too_large_reason : listing_full_reason);
  }
  std::string bytes;
  if (before) bytes.reserve(before->size);
  bool read_failed = false;
  char buffer[16384];
  // One byte past the room is enough to know the file grew beyond it.
  while (bytes.size() <= room) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      read_failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  const auto after = file_times(fd, "", AT_EMPTY_PATH);
  ::close(fd);
  if (!read_failed && bytes.size() > room) return std::unexpected("it changed while it was being read");
  if (read_failed || !utf8::valid(bytes)) return std::unexpected("it could not be read as text");
  auto valid_time = [](const FileTimes& t) { return t.mtime_nsec >= 0 && t.mtime_nsec <= 999'999'999; };
  if (!before || !after || !valid_time(*before) || !valid_time(*after))
    return std::unexpected("it could not be confirmed unchanged while it was being read, so it was left alone");
  if (before->size != bytes.size() || after->size != before->size || before->mtime_sec != after->mtime_sec ||
      before->mtime_nsec != after->mtime_nsec)
    return std::unexpected("it changed while it was being read");
  ReadNote out;
  const std::string name = path.filename().native();
  out.note.id = utf8::lossy(name);
  out.note.title = note_stem(name);
  out.note.body = note_body(bytes);
  out.note.updated_ms = updated_ms_of(*before);
  out.created = created_ms_of(*before);
  out.note.created_ms = out.created.value_or(out.note.updated_ms);
  return out;
}

struct Scan {
  VaultRead read;
  std::vector<fs::path> seen;
};

Scan list_folder(const fs::path& folder) {
  Scan scan;
  VaultListing& listing = scan.read.listing;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    log::warn(log_target, "rorover: could not read the notes folder: {}", IoError::from_errno(errno).text());
    listing.status = VaultStatus::read_failed;
    return scan;
  }
  int canonical_error = 0;
  const std::optional<fs::path> folder_real = real_path(folder, canonical_error);
  if (!folder_real) {
    log::warn(log_target,
              "rorover: could not canonicalise the notes folder ({}); listing it without the containment check this "
              "pass — save and delete still refuse anything they cannot place",
              IoError::from_errno(canonical_error).text());
  }
  listing.containment_checked = folder_real.has_value();
  bool authoritative = true;
  std::size_t listed_bytes = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        log::warn(log_target, "rorover: skipping an unreadable directory entry: {}", IoError::from_errno(errno).text());
        ++listing.skipped;
        authoritative = false;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    scan.seen.push_back(path);
    if (!has_note_extension(name)) continue;
    auto tag = [&] { return file_name_tag(path); };  // only warnings need it
    // An entry that is no link lies in the folder itself: only a link needs
    // following and placing, which keeps a large folder's read cheap.
    struct stat own{};
    bool examined = ::lstat(path.c_str(), &own) == 0;
    const bool link = examined && S_ISLNK(own.st_mode);
    struct stat st = own;
    if (link) examined = ::stat(path.c_str(), &st) == 0;
    if (!examined) {
      log::warn(log_target, "rorover: skipping {} — it is named like a note but could not be examined ({})", tag(),
                IoError::from_errno(errno).text());
      ++listing.skipped;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (folder_real && link) {
      int error = 0;
      const auto real = real_path(path, error);
      if (!real) {
        log::warn(log_target, "rorover: skipping {} — could not place it relative to the notes folder ({})", tag(),
                  IoError::from_errno(error).text());
        ++listing.skipped;
        continue;
      }
      if (real->parent_path() != *folder_real) {
        log::warn(log_target,
                  "rorover: skipping {} — it resolves outside the notes folder, so the app could not save or delete it",
                  tag());
        ++listing.skipped;
        continue;
      }
    }
    auto read = read_note_file(path, std::min(max_listed_note_bytes, max_listing_body_bytes - listed_bytes));
    if (!read) {
      log::warn(log_target, "rorover: skipping {} — {}", tag(), read.error());
      ++listing.skipped;
      continue;
    }
    listed_bytes += read->note.body.size();
    listing.notes.push_back(std::move(read->note));
    scan.read.records.push_back({path, read->created});
  }
  ::closedir(dir);
  log::info(log_target, "rorover: loaded {} note(s) from the vault ({} skipped)", listing.notes.size(),
            listing.skipped);
  listing.status = VaultStatus::ready;
  listing.authoritative = authoritative;
  if (!authoritative) scan.seen.clear();
  return scan;
}

std::string fresh_id(const std::map<std::string, NoteFileRecord>& taken) {
  for (;;) {
    std::string id = history::new_uuid_v4();
    if (!taken.contains(id)) return id;
  }
}

void assign_ids(NotesIndex& index, Scan& scan) {
  VaultListing& listing = scan.read.listing;
  const bool authoritative = listing.authoritative;
  std::unordered_set<std::string> seen;
  for (const fs::path& p : scan.seen) seen.insert(p.native());
  // Files by path: the folder may hold thousands of notes.
  std::unordered_map<std::string, const NoteFileRecord*> listed_at;
  for (const NoteFileRecord& listed : scan.read.records) listed_at.emplace(listed.path.native(), &listed);
  index.with([&](std::map<std::string, NoteFileRecord>& old) {
    std::unordered_map<std::string, std::vector<const std::pair<const std::string, NoteFileRecord>*>> old_at;
    for (const auto& entry : old) old_at[entry.second.path.native()].push_back(&entry);
    std::map<std::string, NoteFileRecord> fresh;
    if (authoritative) {
      for (const auto& [id, record] : old) {
        if (!seen.contains(record.path.native())) continue;
        const auto listed = listed_at.find(record.path.native());
        const bool replaced =
            listed != listed_at.end() && !compatible(listed->second->created_ms, record.created_ms);
        if (!replaced) fresh.emplace(id, record);
      }
    } else {
      fresh = old;
    }
    for (std::size_t i = 0; i < listing.notes.size(); ++i) {
      Note& note = listing.notes[i];
      const NoteFileRecord& record = scan.read.records[i];
      if (const auto at = old_at.find(record.path.native()); at != old_at.end()) {
        for (const auto* held : at->second) {
          if (compatible(held->second.created_ms, record.created_ms)) {
            note.id = held->first;
            break;
          }
        }
      }
      enum { same, absent, other } judged = absent;
      if (auto it = old.find(note.id); it != old.end())
        judged = it->second.path.native() == record.path.native() && compatible(it->second.created_ms, record.created_ms) ? same : other;
      bool keep = false;
      if (auto it = fresh.find(note.id); it == fresh.end()) {
        keep = judged != other;
      } else {
        keep = judged == same || (judged == absent && it->second.path.native() == record.path.native());
      }
      if (!keep) {
        const std::string id = fresh_id(fresh);
        log::warn(log_target, "rorover: id {} belongs to another note; re-identifying this one as {}",
                  redact::tag(note.id), redact::tag(id));
        note.id = id;
      }
      fresh[note.id] = record;
    }
    old = std::move(fresh);
    if (authoritative) {
      std::unordered_set<std::string> listed;
      for (const Note& note : listing.notes) listed.insert(note.id);
      for (const auto& [id, record] : old)
        if (!listed.contains(id) && seen.contains(record.path.native())) listing.unresolved.push_back(id);
    }
  });
}

bool set_flags(StateRegistry& state, Scan& scan) {
  VaultListing& listing = scan.read.listing;
  bool lost = false;
  state.state<FailedNoteDeletions>().with([&](std::set<std::string>& failed) {
    for (Note& note : listing.notes) note.delete_failed = failed.contains(note.id);
    if (!listing.authoritative) return;
    std::unordered_set<std::string> kept(listing.unresolved.begin(), listing.unresolved.end());
    for (const Note& note : listing.notes) kept.insert(note.id);
    lost |= std::erase_if(failed, [&](const std::string& id) { return !kept.contains(id) && !is_uuid_text(id); }) > 0;
  });
  state.state<PinnedNotes>().with([&](std::set<std::string>& pinned) {
    for (std::size_t i = 0; i < listing.notes.size(); ++i) {
      const std::string name = scan.read.records[i].path.filename().native();
      listing.notes[i].pinned = utf8::valid(name) && pinned.contains(name);
    }
    if (!listing.authoritative) return;
    std::unordered_set<std::string> names;
    for (const fs::path& p : scan.seen) names.insert(p.filename().native());
    lost |= std::erase_if(pinned, [&](const std::string& name) { return !names.contains(name); }) > 0;
  });
  return lost;
}

bool hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool is_uuid_text(std::string_view t) {
  if (t.size() == 32) return hex(t);
  if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (t[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

VaultRead vault_load(StateRegistry& state) {
  const std::optional<fs::path> folder = resolve_notes_dir(state);
  if (!folder) {
    log::warn(log_target, "rorover: could not resolve notes dir");
    return {unread_listing(VaultStatus::read_failed), {}};
  }
  migrate_legacy(state, *folder);
  Scan scan = list_folder(*folder);
  assign_ids(state.state<NotesIndex>(), scan);
  if (set_flags(state, scan)) settings::persist_settings(state);
  return std::move(scan.read);
}

void store_listing(Rorover& cache, const VaultListing& listing) {
  cache.with([&](ListingCache& held) {
    if (listing.status == VaultStatus::ready) {
      held.status = VaultStatus::ready;
      held.notes = listing.notes;
    } else if (listing.status == VaultStatus::read_failed) {
      held.status = VaultStatus::read_failed;
      held.notes.clear();
    }
  });
}

VaultListing get_notes(StateRegistry& state) {
  Rorover& cache = state.state<Rorover>();
  if (cache.with([](const ListingCache& held) { return held.status == VaultStatus::not_yet_loaded; }))
    return unread_listing(VaultStatus::not_yet_loaded);
  VaultListing listing = vault_load(state).listing;
  store_listing(cache, listing);
  return listing;
}

VaultListing get_notes_failed(std::string_view why) {
  log::warn(log_target, "get_notes: the blocking task failed ({})", why);
  return unread_listing(VaultStatus::read_failed);
}

void load_vault_into_cache(StateRegistry& state) { store_listing(state.state<Rorover>(), vault_load(state).listing); }

}  // namespace zidivar_lib::rorover
