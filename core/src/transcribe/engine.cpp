#include "transcribe/engine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "lib/io_error.h"

namespace zidivar_lib::transcribe {
namespace {

// "lmgg" on disk: the ggml file magic, little-endian.
constexpr std::uint32_t ggml_magic = 0x67676d6c;

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  return params;
}

class WhisperContextModel final : public SpeechModel {
 public:
  explicit WhisperContextModel(whisper_context* context) : context_(context) {}
  ~WhisperContextModel() override { whisper_free(context_); }
  WhisperContextModel(const WhisperContextModel&) = delete;
  WhisperContextModel& operator=(const WhisperContextModel&) = delete;

  bool is_multilingual() const override { return whisper_is_multilingual(context_) != 0; }
  std::unique_ptr<WhisperApi> api() const override { return whisper_api_for(context_); }

 private:
  whisper_context* context_;
};

// whisper.cpp says only that a load failed; the header tells a file that is
// no model at all from one that is damaged.
std::expected<void, std::string> check_magic(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open it: " + io_error_text({errno, std::system_category()}));
  std::uint32_t magic = 0;
  std::size_t got = 0;
  while (got < sizeof magic) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&magic) + got, sizeof magic - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < sizeof magic) return std::unexpected(std::string("the file is too short to be a model"));
  if (magic != ggml_magic) return std::unexpected(std::string("not a ggml model file (bad magic)"));
  return {};
}

// whisper.cpp copies the weights out of the image it reads, so once a load is
// done the image's pages only double the model in memory. They are clean
// pages of the executable: the kernel drops them from this process and reads
// them back from the file should another load need them.
void give_back_image_pages(std::span<const unsigned char> image) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(image.data());
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + image.size()) / page * page;
  if (last <= first) return;
  // Advice only: a refusal leaves the pages where they were.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::expected<std::shared_ptr<const SpeechModel>, std::string> adopt(whisper_context* context,
                                                                     std::string_view failure) {
  if (context == nullptr) return std::unexpected(std::string(failure));
  return std::make_shared<WhisperContextModel>(context);
}

class WhisperModelLoader final : public ModelLoader {
 public:
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(
      const std::filesystem::path& path) override {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return std::unexpected(std::string("the path holds a NUL character"));
    if (auto magic = check_magic(path); !magic) return std::unexpected(magic.error());
    try {
      std::ifstream in(native, std::ios::binary);
      if (!in) return std::unexpected(std::string("the file could not be opened"));
      // Read through our own loader: whisper.cpp's file loader logs the path,
      // and its logger crashes on a message of 1,024 bytes or more.
      whisper_model_loader loader{};
      loader.context = &in;
      loader.read = [](void* ctx, void* output, std::size_t size) {
        static_cast<std::ifstream*>(ctx)->read(static_cast<char*>(output), static_cast<std::streamsize>(size));
        return size;
      };
      loader.eof = [](void* ctx) { return static_cast<std::ifstream*>(ctx)->eof(); };
      loader.close = [](void* ctx) { static_cast<std::ifstream*>(ctx)->close(); };
      return adopt(whisper_init_with_params_no_state(&loader, context_params()),
                   "whisper.cpp could not read it as a model (damaged or incomplete)");
    } catch (...) {
      return std::unexpected(std::string("whisper.cpp failed while reading it (out of memory?)"));
    }
  }

  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(
      std::span<const unsigned char> image) override {
    std::expected<std::shared_ptr<const SpeechModel>, std::string> loaded;
    try {
      // The library only reads the buffer; it takes it as mutable by its C signature.
      loaded = adopt(whisper_init_from_buffer_with_params_no_state(const_cast<unsigned char*>(image.data()),
                                                                    image.size(), context_params()),
                     "whisper.cpp could not read the built-in image as a model");
    } catch (...) {
      loaded = std::unexpected(std::string("whisper.cpp failed while reading the built-in image (out of memory?)"));
    }
    give_back_image_pages(image);
    return loaded;
  }
};

}  // namespace

// What matters of a load or a lookup is said by the program's own lines.
void silence_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

std::shared_ptr<ModelLoader> whisper_loader() {
  silence_whisper_log();
  return std::make_shared<WhisperModelLoader>();
}

std::expected<DecodeResult, std::string> WhisperEngine::transcribe(const DecodeRequest& request) const {
  const std::unique_ptr<WhisperApi> api = model_->api();
  return retry_without_context(DecodeModel{*api, detector_, no_timestamps_}, request);
}

}  // namespace zidivar_lib::transcribe
