/*
 * Replaces a file in one step: the contents go into a new file in a staging folder beside the
 * target, are flushed, and are then renamed over the target, after which the target's folder is
 * synced. Staging and publishing can also be called apart, so a caller can prepare a file first
 * and put it in place later. The staging folder carries a marker derived from its own resolved
 * path, by which ensure_staging_dir tells an owned folder from a foreign one. Staging names are
 * built by staging_file_name and taken apart again by parse_staging_name, so the two must agree on
 * the format.
 */
#include "lib/atomic_write.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/seam.h"
#include "lib/read_file.h"
#include "lib/utf8.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target_log = "zidivar_lib";

enum class Flush { data, full };

// Call it straight after the failing call, before anything else can overwrite errno.
IoError last_errno() { return IoError::from_errno(errno); }

// The target's folder: its path without the last component, which must be a
// plain name, "." or "..". The root and the empty path have none.
std::optional<fs::path> parent_of(const fs::path& target) {
  std::string_view s = target.native();
  while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
  // With trailing slashes gone, "/a/b/" gives "/a", "/b" gives "/" and a bare "b" gives an empty
  // path, which is not the same as having no parent.
  if (s.empty() || s == "/") return std::nullopt;
  const std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return fs::path();
  std::string_view parent = s.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  if (parent.empty()) return fs::path("/");
  return fs::path(std::string(parent));
}

// The view points into `target`, which must outlive it. The root yields an empty name.
std::string_view last_component(const fs::path& target) {
  std::string_view s = target.native();
  while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
  const std::size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// One process-wide counter, seeded once with the top bit set and the next one
// clear, so every sequence number prints with 19 or 20 digits.
std::uint64_t next_sequence() {
  static std::atomic<std::uint64_t> counter = [] {
    std::uint64_t seed = 0;
    // A failed or short read from the kernel falls back to libsodium's generator, and the process
    // aborts if that cannot start either.
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      if (sodium_init() < 0) std::abort();
      randombytes_buf(&seed, sizeof seed);
    }
    // The seed lies from 2^63 up to but not including 2^63 + 2^62, which leaves more than 2^62
    // increments before the counter could wrap.
    return (seed | (std::uint64_t{1} << 63)) & ~(std::uint64_t{1} << 62);
  }();
  // Relaxed order is enough, since the numbers only have to differ and order no other memory.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

IoError refusal() { return IoError::made(IoErrorKind::invalid_input, std::string(refused_staging_dir_text)); }

// The staging folder's plain-folder check: its path when it is one, nothing when absent.
std::expected<std::optional<fs::path>, IoError> plain_staging_dir(const fs::path& parent) {
  fs::path dir = parent / staging_dir_name;
  struct stat st{};
  // lstat does not follow links, so a symbolic link under the staging name is refused even when it
  // leads to a folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    // Absence is an empty value rather than an error, so callers can tell "create it" from "cannot
    // look".
    if (errno == ENOENT) return std::optional<fs::path>();
    const IoError error = last_errno();
    return std::unexpected(IoError::made(error.kind, "cannot stat the staging directory: " + error.text()));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(refusal());
  return std::optional<fs::path>(std::move(dir));
}

// Tries the full path first and climbs only on ENOENT. With just "a" present, "a/b/c" fails, the
// recursion makes "a/b", and then "c" is made. New folders are open to their owner alone.
std::expected<void, IoError> create_dir_all(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    struct stat st{};
    // stat follows links, so a link to a folder is accepted here, unlike for the staging folder.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::from_errno(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(last_errno());
  const fs::path above = dir.parent_path();
  // Ends the recursion where no higher folder is left to create.
  if (above.empty() || above == dir) return std::unexpected(IoError::from_errno(ENOENT));
  if (auto made = create_dir_all(above); !made) return made;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_errno());
}

// Resolves links and relative parts. The path must exist, so a folder still to be created is
// resolved through its parent.
std::optional<fs::path> resolve(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

std::expected<void, IoError> write_all(int fd, std::string_view contents) {
  // One write may take only part of the buffer, so the accepted bytes are dropped and the loop
  // goes on with the remainder.
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_errno());
    // Taking nothing without an error would otherwise keep the loop running forever.
    if (n == 0) return std::unexpected(IoError::made(IoErrorKind::write_zero, "failed to write whole buffer"));
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes into `folder` the marker of the staging folder that is, or is about
// to be, at `resolved_staging_dir`; without that path there is nothing to write.
void write_marker(const fs::path& folder, const std::optional<fs::path>& resolved_staging_dir) {
  // Marking is best effort: both failures here are logged and not returned, because a write works
  // without the marker.
  if (!resolved_staging_dir) {
    log::warn(target_log,
              "atomic_write: could not resolve {} to mark it — crash litter there will be reported rather than "
              "cleaned up",
              staging_dir_name);
    return;
  }
  const std::string text = staging_marker_text(*resolved_staging_dir);
  const fs::path marker = folder / staging_marker_name;
  std::expected<void, IoError> written;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    written = std::unexpected(last_errno());
  } else {
    written = write_all(fd, text);
    ::close(fd);
  }
  if (!written) {
    log::warn(target_log,
              "atomic_write: could not mark {} as ZidiVar's ({}) — crash litter there will be reported rather than "
              "cleaned up",
              staging_dir_name, written.error().text());
  }
}

// The staging folder a write uses, created and marked when missing. Whether
// its marker matches does not matter for writing, so it is not read here.
// A new folder is made and marked under a name of its own and only then
// renamed into place: a crash between making and marking would leave an
// unmarked folder, which is never marked afterwards, so the sweeps could never
// clear the crash litter later written into it.
std::expected<fs::path, IoError> staging_dir_for_write(const fs::path& parent) {
  auto dir = plain_staging_dir(parent);
  if (!dir) return std::unexpected(dir.error());
  if (*dir) return std::move(**dir);
  if (auto made = create_dir_all(parent); !made) return std::unexpected(made.error());
  const fs::path fresh = parent / staging_dir_name;
  // The process id and sequence number keep concurrent writers from building in the same folder.
  const fs::path building = parent / fmt::format("{}.{}-{}.new", staging_dir_name, ::getpid(), next_sequence());
  if (::mkdir(building.c_str(), 0700) != 0) return std::unexpected(last_errno());
  const auto resolved_parent = resolve(parent);
  // The marker names the final path, not the building one, so it matches once the folder has been
  // renamed.
  write_marker(building, resolved_parent ? std::optional(*resolved_parent / staging_dir_name) : std::nullopt);
  if (::rename(building.c_str(), fresh.c_str()) != 0) {
    // Another writer put its own folder there first (ours holds the marker, so
    // it is not an empty folder the rename could replace): that one is used.
    const int why = errno;
    ::unlink((building / staging_marker_name).c_str());
    ::rmdir(building.c_str());
    // `why` was saved before the clean-up calls, which may change errno. Only the two codes for an
    // occupied name go on to use the folder that is there.
    if (why != EEXIST && why != ENOTEMPTY) return std::unexpected(IoError::from_errno(why));
  }
  // Looks again whichever writer won, so a folder from elsewhere passes the same plain-folder
  // check.
  auto again = plain_staging_dir(parent);
  if (!again) return std::unexpected(again.error());
  if (!*again) {
    return std::unexpected(
        IoError::made(IoErrorKind::not_found, "atomic_write: staging directory vanished after creation"));
  }
  return std::move(**again);
}

Seam<std::function<void()>> g_flush_hook;

int retry_interrupted(int (*sync)(int), int fd) {
  int rc;
  do rc = sync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Data flush: the contents and the size, enough for the rename to publish a
// whole file. Full flush: the file's metadata too, falling back to the data flush.
void flush_staging_file(int fd, Flush flush) {
  // The hook runs before either sync call, at each flush.
  if (const auto hook = g_flush_hook.current()) (*hook)();
  if (flush == Flush::full && retry_interrupted(::fsync, fd) == 0) return;
  if (retry_interrupted(::fdatasync, fd) == 0) return;
  // A failed sync does not fail the write; the caller still gets its file published.
  log::warn(target_log, "atomic_write: the staging file could not be synced ({}); publishing it anyway, less durably",
            last_errno().kind_name());
}

std::expected<int, IoError> create_staging_file(const fs::path& path) {
  // O_EXCL makes the open fail on an existing file or link, so the text cannot end up in something
  // already there.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd >= 0) return fd;
  if (errno != EEXIST) return std::unexpected(last_errno());
  // A leftover under this very name, say from a process that had our pid before.
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_errno());
  // Still exclusive, so a file that appears between the unlink and this open is an error and is
  // not overwritten.
  fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(last_errno());
  return fd;
}

// On success the file stays in the staging folder until it is published or discarded, and the
// returned value carries both paths. On failure no StagedFile is returned.
std::expected<StagedFile, IoError> stage(const fs::path& target, std::string_view contents, Flush flush) {
  // Parent and name are both settled before anything on disk is touched.
  const auto parent = parent_of(target);
  if (!parent) {
    return std::unexpected(IoError::made(IoErrorKind::invalid_input, "atomic_write: target has no parent directory"));
  }
  const auto name = staging_file_name(target);
  if (!name) return std::unexpected(IoError::made(IoErrorKind::invalid_input, "atomic_write: target has no file name"));
  auto dir = staging_dir_for_write(*parent);
  if (!dir) return std::unexpected(dir.error());

  fs::path staging = *dir / *name;
  auto fd = create_staging_file(staging);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(*fd, contents); !written) {
    ::close(*fd);
    // Tries to remove the half-written file, since it may hold part of the user's text.
    discard_staging_file(staging, written.error());
    return std::unexpected(written.error());
  }
  // The flush has to come before the rename; otherwise a crash could leave the target's name on
  // incomplete contents.
  flush_staging_file(*fd, flush);
  ::close(*fd);
  return StagedFile{std::move(staging), target};
}

std::expected<void, IoError> publish(const StagedFile& staged) {
  // rename swaps the target in one step, so a reader finds the old file or the new one. It works
  // only within one filesystem, which is why the staging folder sits in the target's own folder.
  if (::rename(staged.staging.c_str(), staged.target.c_str()) != 0) {
    const IoError error = last_errno();
    // After a failed rename the staging file is discarded, so the same StagedFile cannot be
    // published again; the contents must be staged anew.
    discard_staging_file(staged.staging, error);
    return std::unexpected(error);
  }
  const fs::path parent = parent_of(staged.target).value_or(fs::path());
  // Syncing the folder makes the rename itself last through a power cut. A failure there is only
  // logged, as the target is already in place.
  sync_dir(parent.empty() ? fs::path(".") : parent);
  return {};
}

std::expected<void, IoError> write_staged(const fs::path& target, std::string_view contents, Flush flush) {
  auto staged = stage(target, contents, flush);
  if (!staged) return std::unexpected(staged.error());
  return publish(*staged);
}

// Reinterprets without copying, so the bytes must outlive the view.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<void, IoError> atomic_write(const fs::path& target, std::string_view contents) {
  return write_staged(target, contents, Flush::data);
}

std::expected<void, IoError> atomic_write(const fs::path& target, std::span<const std::uint8_t> contents) {
  return write_staged(target, as_chars(contents), Flush::data);
}

// Differs from atomic_write only in asking for the full flush of the staging file; both sync the
// folder afterwards.
std::expected<void, IoError> atomic_write_durable(const fs::path& target, std::string_view contents) {
  return write_staged(target, contents, Flush::full);
}

std::expected<StagedFile, IoError> stage_file(const fs::path& target, std::string_view contents) {
  return stage(target, contents, Flush::data);
}

std::expected<void, IoError> publish_staged(const StagedFile& staged) { return publish(staged); }

// Only inspects: it neither creates nor marks the folder. No folder is absent, a path that cannot
// be resolved is unknown, and otherwise the marker decides between owned and foreign.
std::expected<StagingDirState, IoError> ensure_staging_dir(const fs::path& parent) {
  auto dir = plain_staging_dir(parent);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return StagingDirState{StagingDirKind::absent, {}};
  const auto resolved = resolve(**dir);
  if (!resolved) return StagingDirState{StagingDirKind::unknown, **dir};
  auto marker = read_text_file(*resolved / staging_marker_name, 64 * 1024);
  if (!marker) {
    // A missing marker means foreign, while one that could not be read for another reason leaves
    // the answer open as unknown.
    const bool missing = marker.error().kind == IoErrorKind::not_found;
    return StagingDirState{missing ? StagingDirKind::foreign : StagingDirKind::unknown, *resolved};
  }
  // The expected text is computed from the current path, so a folder moved or copied elsewhere
  // with its marker counts as foreign.
  const bool matches = utf8::trim_white_space(*marker) == staging_marker_text(*resolved);
  return StagingDirState{matches ? StagingDirKind::owned : StagingDirKind::foreign, *resolved};
}

void mark_staging_dir(const fs::path& staging_dir) {
  const auto resolved = resolve(staging_dir);
  // When the path cannot be resolved, write_marker receives no path, warns and writes nothing.
  write_marker(resolved.value_or(staging_dir), resolved);
}

// For "notes.json" in process 4242 the result is "notes.json.4242-" followed by the sequence
// number and ".tmp". A path without a usable last component gives nothing.
std::optional<std::string> staging_file_name(const fs::path& target) {
  const std::string_view name = last_component(target);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  std::string out(name);
  out += '.';
  out += std::to_string(::getpid());
  out += '-';
  out += std::to_string(next_sequence());
  out += ".tmp";
  return out;
}

// The SHA-256 of the path as 64 lower-case hex digits. It must be given the resolved path, or two
// spellings of one folder would give different markers.
std::string staging_marker_text(const fs::path& resolved_path) {
  if (sodium_init() < 0) std::abort();
  const std::string text = utf8::lossy(resolved_path.native());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    // High half first, so the byte 0x3F becomes "3f".
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

void discard_staging_file(const fs::path& staging_file, const IoError& failure) {
  // A file that is already gone counts as removed.
  if (::unlink(staging_file.c_str()) == 0 || errno == ENOENT) return;
  // Taken before the string work below, which could change errno.
  const IoError removal = last_errno();
  const std::string name = staging_file.filename().native();
  // A note's title may be the target's name, so only the program's own files are named.
  const std::string_view target = parse_staging_name(name).value_or(name);
  // `target` is the name with the staging suffix taken off, or the whole name when it does not
  // have that shape.
  const bool own = std::ranges::find(own_data_file_names, target) != own_data_file_names.end();
  const std::string what = own ? name : "a staging copy of a note in " + std::string(staging_dir_name);
  log::warn(target_log,
            "atomic_write: {} failed ({}) and its staging file could not be removed ({}) — it may hold your text "
            "until the next sweep collects it",
            what, failure.text(), removal.text());
}

void sync_dir(const fs::path& folder) {
  // A folder can be opened only for reading, and fsync accepts such a descriptor.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && retry_interrupted(::fsync, fd) == 0) {
    ::close(fd);
    return;
  }
  // Read before the close below, so it still describes the open or the sync that failed.
  const IoError error = last_errno();
  if (fd >= 0) ::close(fd);
  log::warn(target_log, "sync_dir: the directory could not be synced ({}); carrying on, less durably",
            error.kind_name());
}

// Gives back the target's name: "notes.json.4242-17.tmp" yields "notes.json". Digits without a
// dash are accepted too, so "a.12.tmp" yields "a", while "a.12-.tmp" yields nothing. The view
// points into `file_name`.
std::optional<std::string_view> parse_staging_name(std::string_view file_name) {
  constexpr std::string_view suffix = ".tmp";
  if (file_name.size() < suffix.size() || !file_name.ends_with(suffix)) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - suffix.size());
  // The last dot is the separator, so dots within the target's own name survive.
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view middle = stem.substr(dot + 1);
  if (middle.empty()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t dash = middle.find('-');
  const bool shaped = dash == std::string_view::npos
                          ? digits(middle)
                          : digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
  if (!shaped) return std::nullopt;
  return stem.substr(0, dot);
}

void set_flush_hook(std::function<void()> hook) { g_flush_hook.install(std::move(hook)); }

}  // namespace zidivar_lib
