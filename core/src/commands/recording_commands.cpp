/*
 * Reads a stored clip for playback, or copies it to a place the user picks. Both commands turn the
 * clip id into a path through history_clip_path before doing anything else. The export then asks
 * for a target and hands both paths to copy_file_over, which fills a temporary file and renames it
 * into place. Low-level helpers answer with errno values, which the export logs in words while the
 * user gets one fixed sentence.
 */
#include "commands/recording_commands.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "lib/dispatch.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "recordings/store.h"

namespace zidivar_lib::commands {
namespace {

// Closes a descriptor when the copy leaves its scope, whichever way.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes early so the caller can see the result. The descriptor is forgotten even on failure, or
  // the destructor would close a number that may by then belong to another file.
  int release_close() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }
};

// A name beside the target that no other writer uses: a dot file, so a file
// manager showing the folder does not offer a half-written copy.
std::expected<std::pair<std::filesystem::path, int>, int> open_temporary_beside(const std::filesystem::path& to) {
  // The same folder as the target, because a rename cannot cross file systems.
  const std::filesystem::path folder = to.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For a target a.wav and process 42 the first try is ".a.wav.42-0.part", the next
    // ".a.wav.42-1.part".
    const std::filesystem::path temp =
        folder / fmt::format(".{}.{}-{}.part", to.filename().string(), ::getpid(), attempt);
    // O_EXCL makes creation fail if the name exists, so another writer's file is never opened.
    // Only that failure moves on to the next number; a full disk or a forbidden folder ends the
    // search at once.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return std::pair{temp, fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, int> copy_bytes(int in, int out, std::uint64_t size) {
  std::uint64_t done = 0;
  // sendfile copies inside the kernel; the plain loop takes over where a
  // file system does not support it, and for what a growing file adds.
  while (done < size) {
    // With no offset given, sendfile moves the input's own position, so the read loop below
    // carries on exactly where it stopped, even after a partial copy. One call asks for at most 1
    // GiB.
    const ssize_t n = ::sendfile(out, in, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;
    if (n < 0) return std::unexpected(errno);
    // The file ended before the size measured earlier; the copy is simply shorter.
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  char buf[64 * 1024];
  // Runs even when sendfile copied everything, and then ends on its first read. The end of the
  // file, not the size, decides when the copy is complete.
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return {};
    // A write may take only part of the buffer: if 4096 of 65536 bytes went out, the next write
    // starts at byte 4096.
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::write(out, buf + put, static_cast<std::size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno);
      put += w;
    }
  }
}

}  // namespace

std::expected<Bytes, std::string> read_recording(std::string clip_id) {
  auto file = recordings::history_clip_path(clip_id);
  if (!file) return std::unexpected(file.error());
  return recordings::read_clip_whole(*file);
}

std::expected<Bytes, std::string> read_recording_failed(std::string_view why) {
  log::warn(commands_target, "recordings: the playback read task failed ({})", why);
  return std::unexpected(std::string(recordings::could_not_play));
}

std::expected<void, int> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A link put in the clip's place after its path was checked is refused.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return std::unexpected(errno);
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(errno);
  // A folder, pipe or device is refused; the check is made on the open descriptor, so it concerns
  // the very file that will be read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  auto temp = open_temporary_beside(to);
  if (!temp) return std::unexpected(temp.error());
  Fd out(temp->second);
  // The error arrives by value, so it was read before unlink could change errno.
  auto fail = [&](int error) -> std::expected<void, int> {
    ::unlink(temp->first.c_str());
    return std::unexpected(error);
  };
  if (auto copied = copy_bytes(in.fd, out.fd, static_cast<std::uint64_t>(st.st_size)); !copied) return fail(copied.error());
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(out.fd) != 0) return fail(errno);
  // Closing can still report a write error, so it too comes before the rename.
  if (out.release_close() != 0) return fail(errno);
  // The rename replaces a file or a link at `to` itself, never what a link points at.
  if (::rename(temp->first.c_str(), to.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::optional<std::string>, std::string> export_recording(platform::SaveDialog& dialog,
                                                                        std::string clip_id) {
  auto file = recordings::history_clip_path(clip_id);
  if (!file) return std::unexpected(file.error());
  auto chosen = dialog.choose_save_path({"WAV audio", {"wav"}, "zidivar-" + clip_id + ".wav", "Save the recording"});
  if (!chosen) return export_recording_failed(chosen.error());
  // Cancelling is a success without a path, so the page has nothing to report.
  if (!*chosen) return std::nullopt;
  const std::filesystem::path path(**chosen);
  // A relative path would land in the working directory, and one ending in a slash names no file.
  if (!path.is_absolute() || !path.has_filename()) {
    log::warn(commands_target, "recordings: the chosen save path would not resolve ({})",
              path.empty() ? "an empty location" : "not an absolute local path");
    return std::unexpected(std::string(export_failed_sentence));
  }
  if (auto copied = copy_file_over(*file, path); !copied) {
    log::warn(commands_target, "recordings: exporting {} failed ({})", clip_id, recordings::kind_in_words(copied.error()));
    return std::unexpected(std::string(export_failed_sentence));
  }
  log::info(commands_target, "recordings: exported {}", clip_id);
  // A Linux path may hold bytes that are not valid UTF-8, so the text returned can differ from the
  // real name.
  return utf8::lossy(path.native());
}

std::expected<std::optional<std::string>, std::string> export_recording_failed(std::string_view why) {
  log::warn(commands_target, "recordings: the save dialog task failed ({})", why);
  return std::unexpected(std::string(export_failed_sentence));
}

}  // namespace zidivar_lib::commands
