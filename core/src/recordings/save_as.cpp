/*
 * Saves a statistics card that the page sends as Base64 text to a file the user picks. The text is
 * decoded before the dialog opens, so bad data is refused without asking for a place to put it.
 * The bytes then go to a temporary file that is renamed over the chosen path. The caller gets the
 * saved path, nothing when the user cancelled, or an error sentence.
 */
#include "recordings/save_as.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "redact/redact.h"

namespace zidivar_lib::recordings {
namespace {

constexpr std::string_view commands_target = "zidivar_lib::commands";

// Writes a new file beside the chosen one and renames it into place, so a
// failed or half-finished save never leaves the user's earlier file cut short.
std::expected<void, std::error_code> replace_chosen_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary file sits in the target's own folder because rename can't cross file systems:
  // "/home/a/x.png" is written first as "/home/a/.x.png." plus six random characters.
  std::string hidden = ".";
  hidden.append(path.filename().string()).append(".XXXXXX");
  std::string temp = (path.parent_path() / hidden).string();
  // mkostemp writes the real name over the six X's, so `temp` must be a writable string that ends
  // in them.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // The error number comes in as an argument because close and unlink may overwrite errno.
  const auto failed = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(error, std::generic_category()));
  };
  // An image to share, readable like any file the user saves; mkostemp makes it private.
  if (::fchmod(fd, 0644) != 0) return failed(errno);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Close can still report a failed write, so it is checked before the rename. `failed` isn't used
  // from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> stats_card_png(std::string_view png_base64) {
  // The page may wrap or end the text with a line break; inside it nothing but the alphabet is taken.
  const std::string_view text = utf8::trim_white_space(png_base64);
  // Four characters carry three bytes, so the size is judged from the text before the buffer is
  // allocated.
  if (text.size() / 4 * 3 > stats_card_cap_bytes) {
    return std::unexpected(std::string("decode failed: the image is larger than 32 MiB, too large for a statistics card"));
  }
  // The extra 3 bytes leave room for a last group that the division drops.
  std::string png(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // sodium_init returns 1 when it has already run, so only a negative value is a failure. With no
  // ignore list and no end pointer, any stray character inside or after the text fails the decode.
  if (sodium_init() < 0 || sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), text.data(),
                                             text.size(), nullptr, &length, nullptr,
                                             sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("decode failed: the image is not standard Base64 text"));
  }
  // Padding makes the result shorter than the buffer: "TQ==" has 6 bytes reserved and decodes to
  // 1.
  png.resize(length);
  return png;
}

std::expected<std::optional<std::string>, std::string> save_stats_card(platform::SaveDialog& dialog,
                                                                       std::string png_base64) {
  const auto png = stats_card_png(png_base64);
  if (!png) return std::unexpected(png.error());
  auto chosen = dialog.choose_save_path({"PNG image", {"png"}, "zidivar-stats.png", "Save the statistics card"});
  if (!chosen) return std::unexpected("dialog task failed: " + chosen.error());
  // The outer result says whether the dialog worked, the inner one whether a path was picked;
  // cancelling is not an error.
  if (!*chosen) {
    log::info(commands_target, "stats card save cancelled by user");
    return std::nullopt;
  }
  const std::filesystem::path path(**chosen);
  // A path ending in a slash has no file name, so there would be nothing to rename onto.
  if (!path.is_absolute() || !path.has_filename()) {
    return std::unexpected("invalid save path: " + redact::elided_path(path));
  }
  if (auto written = replace_chosen_file(path, *png); !written) {
    return std::unexpected("write failed: " + io_error_text(written.error()));
  }
  const std::string name = path.filename().string();
  log::info(commands_target, "stats card saved as {}", redact::tag(utf8::valid(name) ? name : "stats-card"));
  // The file was written under the path's exact bytes; only this returned text may differ, when
  // they are not valid UTF-8.
  return utf8::lossy(path.string());
}

}  // namespace zidivar_lib::recordings
