#include "recordings/save_as.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/io_error.h"
#include "lib/log.h"

namespace zidivar_lib::recordings {
namespace {

// Writes `bytes` to the chosen file, replacing what was there. A symbolic link
// in the chosen place is refused rather than written through.
std::expected<void, std::error_code> write_chosen_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> save_stats_card(platform::SaveDialog& dialog,
                                                                       std::string png_base64) {
  std::vector<unsigned char> png(png_base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(png.data(), png.size(), png_base64.data(), png_base64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("decode failed: the image is not standard Base64 text"));
  }
  auto chosen = dialog.choose_save_path({"PNG image", {"png"}, "zidivar-stats.png"});
  if (!chosen) return std::unexpected("dialog task failed: " + chosen.error());
  if (!*chosen) {
    log::info("zidivar_lib::stats", "stats card save cancelled by user");
    return std::nullopt;
  }
  const std::filesystem::path path(**chosen);
  if (!path.is_absolute() || !path.has_filename()) return std::unexpected("invalid save path: " + path.filename().string());
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), length);
  if (auto written = write_chosen_file(path, bytes); !written) {
    return std::unexpected("write failed: " + io_error_text(written.error()));
  }
  log::info("zidivar_lib::stats", "stats card saved as {}", path.filename().string());
  return path.string();
}

}  // namespace zidivar_lib::recordings
