/*
 * Lists, measures, locates, reads and deletes saved clips. A listing opens the folder and passes
 * its entries to a filter that keeps regular files whose names carry a valid clip id; duration and
 * creation time are then derived from size and id, so no clip is opened for it. Failures travel as
 * values, and a scan that breaks off gives up its whole result instead of returning a part. For
 * playback, an id is first resolved to a path, which is then read under a size cap with its own
 * checks, because the file may change between the two steps.
 */
#include "recordings/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "lib/dispatch.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "sweep/staging_sweep.h"
#include "platform/paths.h"
#include "recordings/writer.h"

namespace zidivar_lib::recordings {
namespace {

constexpr std::string_view target = "zidivar_lib::recordings";

// Reads the decimal number before the id's first dash: "1700-ab" gives 1700. No dash, a leading
// dash, a stray letter or a number past 64 bits gives 0, so such a clip is still listed.
std::uint64_t created_ms_of(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  std::string_view digits = id.substr(0, dash);
  // std::from_chars takes no plus sign, so one is removed by hand; the dash check above guarantees
  // a first character to look at.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string kind_in_words(int number) {
  std::string words = std::error_code(number, std::system_category()).message();
  // The cast to unsigned char matters: std::tolower is undefined for a negative char.
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

// Halving the size counts samples, with the header as 22 of them: 32044 bytes give 16022 - 22 =
// 16000 samples, or 1000 ms. Below 44 bytes the unsigned subtraction could wrap, hence the early
// 0.
std::uint64_t clip_duration_ms(std::uint64_t bytes) { return bytes < 44 ? 0 : (bytes / 2 - 22) * 1000 / 16000; }

std::optional<ClipId> clip_id_of(const std::filesystem::path& path) {
  return clip_id_of_file_name(path.filename().native());
}

nlohmann::ordered_json to_json(const ClipInfo& clip) {
  return {{"id", clip.id}, {"bytes", clip.bytes}, {"duration_ms", clip.duration_ms}, {"created_ms", clip.created_ms}};
}

namespace {

class FolderEntries final : public StoreEntries {
 public:
  // Takes ownership of the open folder and closes it on destruction, so the caller must not close
  // it too.
  explicit FolderEntries(DIR* dir) : dir_(dir) {}
  std::expected<std::optional<std::string>, int> next() override {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry) return std::optional<std::string>(entry->d_name);
    if (errno != 0) return std::unexpected(errno);
    return std::nullopt;
  }
  std::expected<struct stat, int> stat_entry(const std::string& name) override {
    struct stat st{};
    // Looks the name up relative to the open folder, so the answer stays with that folder even if
    // its path is renamed meanwhile.
    if (::fstatat(::dirfd(dir_.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return st;
  }

 private:
  std::unique_ptr<DIR, DirCloser> dir_;
};

}  // namespace

StoreListing list_clip_store(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // A missing folder is a definite answer. Other failures are unknown, since clips may well be
    // there.
    if (errno == ENOENT) return {StoreListing::Kind::absent, {}};
    log::warn(target, "recordings: a store directory could not be listed ({})", kind_in_words(errno));
    return {StoreListing::Kind::unknown, {}};
  }
  FolderEntries entries(dir);
  return list_store_entries(entries);
}

StoreListing list_store_entries(StoreEntries& entries) {
  StoreListing listing{StoreListing::Kind::listed, {}};
  for (;;) {
    auto name = entries.next();
    if (!name) {
      log::warn(target, "recordings: a store entry could not be read \u2014 the listing is incomplete");
      return {StoreListing::Kind::unknown, {}};
    }
    if (!*name) break;
    // Only ASCII passes the id rule, so a name that is not UTF-8 never does.
    const std::optional<ClipId> id = clip_id_of_file_name(**name);
    if (!id) continue;
    auto st = entries.stat_entry(**name);
    // One failed stat is enough to give up, even for a file deleted since its name was read; the
    // clips gathered so far are discarded.
    if (!st) {
      log::warn(target, "recordings: a clip could not be stat'd \u2014 the listing is incomplete");
      return {StoreListing::Kind::unknown, {}};
    }
    if (!S_ISREG(st->st_mode)) continue;
    ClipInfo clip;
    clip.id = id->str();
    clip.bytes = static_cast<std::uint64_t>(st->st_size);
    clip.duration_ms = clip_duration_ms(clip.bytes);
    clip.created_ms = created_ms_of(clip.id);
    listing.clips.push_back(std::move(clip));
  }
  // The order readdir delivers is unspecified, so the listing gets its order here.
  std::ranges::sort(listing.clips, {}, &ClipInfo::id);
  return listing;
}

// Adds up the clips one level down, in each real subfolder of the notes folder. Without that
// folder the usage is zero; one unreadable subfolder makes the total unknown.
std::optional<Usage> old_note_recordings(const std::filesystem::path& data_folder) {
  const std::filesystem::path notes = data_folder / "recordings" / "notes";
  std::unique_ptr<DIR, DirCloser> dir(::opendir(notes.c_str()));
  if (!dir) {
    if (errno == ENOENT) return Usage{};
    return std::nullopt;
  }
  Usage usage;
  for (;;) {
    // Cleared on every turn, because listing a subfolder in the previous turn may have left a
    // value behind.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // The stat did not follow links, so a link to a folder is skipped here as well.
    if (!S_ISDIR(st.st_mode)) continue;
    const StoreListing listing = list_clip_store(notes / std::string(name));
    if (listing.kind == StoreListing::Kind::unknown) return std::nullopt;
    for (const ClipInfo& clip : listing.clips) {
      // The sum stops at the maximum instead of wrapping to a small number; the subtraction tests
      // for room without overflowing itself.
      usage.bytes = clip.bytes > UINT64_MAX - usage.bytes ? UINT64_MAX : usage.bytes + clip.bytes;
      ++usage.count;
    }
  }
  return usage;
}

std::optional<std::uint64_t> history_file_size(const std::filesystem::path& path) {
  struct stat st{};
  // Unlike the clip checks, this follows a symbolic link and measures the file it points to.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::map<std::string, std::string> clip_sessions(const std::deque<history::HistoryEntry>& rows) {
  std::map<std::string, std::string> sessions;
  for (const history::HistoryEntry& row : rows) {
    if (row.audio && row.session) sessions[*row.audio] = *row.session;
  }
  return sessions;
}

std::vector<std::string> delete_clip_file(const std::filesystem::path& store, const ClipId& id) {
  std::vector<std::string> left;
  const std::string file_name = id.str() + ".wav";
  // A file that is already gone counts as deleted. Any other failure is reported, and the staging
  // sweep below still runs.
  if (::unlink(clip_path(store, id).c_str()) != 0 && errno != ENOENT) {
    left.push_back(fmt::format("{}: {} ({})", saved_recordings_label, io_error_text(std::error_code(errno, std::system_category())), file_name));
  }
  for (std::string& line : staging_sweep(store, file_name).left) left.push_back(std::move(line));
  return left;
}

std::expected<std::filesystem::path, std::string> history_clip_path(std::string_view clip_id) {
  auto id = check_clip_id(clip_id);
  if (!id) return std::unexpected(id.error());
  auto store = store_folder();
  if (!store) return std::unexpected(std::string(no_data_folder_find));
  std::filesystem::path file = clip_path(*store, *id);
  struct stat st{};
  // lstat describes a link itself, so a link fails the regular-file test and gets the same
  // sentence as a missing clip.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(no_longer_on_disk));
  return file;
}

std::expected<Bytes, std::string> read_clip_whole(const std::filesystem::path& file, std::uint64_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    log::warn(commands_target, "recordings: could not open a clip for playback ({})", kind_in_words(errno));
    return std::unexpected(std::string(no_longer_on_disk));
  }
  struct stat st{};
  std::uint64_t expected_size = 0;
  // Asks the open descriptor, so the answer is about the file being read and not whatever the path
  // names by now. If the call fails, reading goes on and the loop's limit alone enforces the cap.
  if (::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(std::string(no_longer_on_disk));
    }
    if (static_cast<std::uint64_t>(st.st_size) > cap) {
      ::close(fd);
      return std::unexpected(std::string(too_long_to_play));
    }
    expected_size = static_cast<std::uint64_t>(st.st_size);
  }
  // Never more than one byte past the cap, so a file that grows after the
  // size check cannot make this hold more than that.
  const std::uint64_t limit = cap + 1;
  Bytes bytes;
  // Only a size hint that spares reallocations; the vector still grows if the file does.
  bytes.reserve(static_cast<std::size_t>(std::min(expected_size, limit)));
  std::uint8_t buf[64 * 1024];
  while (bytes.size() < limit) {
    // With a cap of 100000 the limit is 100001: the first read asks for 65536 bytes, and after a
    // full read the next asks for 34465.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - bytes.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log::warn(commands_target, "recordings: could not read a clip for playback ({})", kind_in_words(errno));
      ::close(fd);
      return std::unexpected(std::string(could_not_play));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  // A file of exactly the cap passes; holding the one extra byte proves that it was longer.
  if (bytes.size() > cap) return std::unexpected(std::string(too_long_to_play));
  return bytes;
}

}  // namespace zidivar_lib::recordings
