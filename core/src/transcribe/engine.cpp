#include "transcribe/engine.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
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

// Gives `advice` for the pages wholly inside [data, data + size): a page the
// range only shares with its neighbours is left alone.
void advise_whole_pages(const void* data, std::size_t size, int advice) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Makes the pages a large tensor is about to be read into, in one call and in
// huge pages where the system allows: taking 140 MB of fresh memory a page
// fault at a time is most of what a load costs.
void make_pages_for(void* output, std::size_t size) {
  constexpr std::size_t worth_it = std::size_t{1} << 16;
  if (size < worth_it) return;
  // Advice only: where either is refused, the read faults the pages in as usual.
  advise_whole_pages(output, size, MADV_HUGEPAGE);
  advise_whole_pages(output, size, MADV_POPULATE_WRITE);
}

// A model read in order from where the file stands (`at`) up to `end`,
// straight into the tensors whisper.cpp hands over. The library reads past
// the last tensor to find the end; it ignores what a read returns, so a read
// cut short before the end is remembered and the load refused after it.
struct FileSource {
  static constexpr off_t unbounded = std::numeric_limits<off_t>::max();

  int fd;
  off_t at;
  off_t end;
  bool at_end = false;
  bool short_read = false;
  int error = 0;

  bool failed() const { return error != 0 || short_read; }

  std::size_t read(char* bytes, std::size_t size) {
    std::size_t got = 0;
    if (at >= end) at_end = true;
    if (!at_end && !failed()) {
      const auto left = static_cast<std::size_t>(end - at);
      const std::size_t want = std::min(size, left);
      short_read = want < size;
      make_pages_for(bytes, want);
      while (got < want) {
        const ssize_t n = ::read(fd, bytes + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        // A file of known size that ends early is cut short; a pipe ends
        // where it runs dry between two reads.
        if (n == 0 && got == 0 && end == unbounded) at_end = true;
        else if (n == 0) short_read = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    at += static_cast<off_t>(got);
    if (got < size) std::memset(bytes + got, 0, size - got);
    return size;
  }

  whisper_model_loader loader() {
    whisper_model_loader out{};
    out.context = this;
    out.read = [](void* ctx, void* output, std::size_t size) {
      return static_cast<FileSource*>(ctx)->read(static_cast<char*>(output), size);
    };
    out.eof = [](void* ctx) {
      const auto* source = static_cast<const FileSource*>(ctx);
      return source->at_end || source->failed();
    };
    out.close = [](void*) {};
    return out;
  }
};

std::expected<std::shared_ptr<const SpeechModel>, std::string> adopt(whisper_context* context,
                                                                     std::string_view failure) {
  if (context == nullptr) return std::unexpected(std::string(failure));
  return std::make_shared<WhisperContextModel>(context);
}

std::expected<std::shared_ptr<const SpeechModel>, std::string> load_from(FileSource source,
                                                                         std::string_view failure) {
  // Read through our own loader: whisper.cpp's file loader logs the path,
  // and its logger crashes on a message of 1,024 bytes or more.
  whisper_model_loader loader = source.loader();
  whisper_context* context = nullptr;
  try {
    context = whisper_init_with_params_no_state(&loader, context_params());
  } catch (...) {
    return std::unexpected(std::string("whisper.cpp failed while reading it (out of memory?)"));
  }
  if (context != nullptr && source.failed()) {
    whisper_free(context);
    context = nullptr;
  }
  // A file that ends early reads as any damaged model; an I/O error says what it was.
  if (source.error != 0) {
    return adopt(context, "reading it failed: " + io_error_text({source.error, std::system_category()}));
  }
  return adopt(context, failure);
}

class Descriptor {
 public:
  explicit Descriptor(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Where `image` lies in this program's own file, when it lies there in a
// read-only segment: the built-in model does, a copy made at run time does not.
std::optional<off_t> offset_in_program_file(std::span<const unsigned char> image) {
  struct Search {
    std::uintptr_t begin;
    std::uintptr_t end;
    std::optional<off_t> offset;
  } search{reinterpret_cast<std::uintptr_t>(image.data()), reinterpret_cast<std::uintptr_t>(image.data()) + image.size(),
           std::nullopt};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // Only the program itself, which comes first: /proc/self/exe is its file.
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
          const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
          if (s->begin >= from && s->end <= from + segment.p_filesz) {
            s->offset = static_cast<off_t>(segment.p_offset + (s->begin - from));
          }
        }
        return 1;
      },
      &search);
  return search.offset;
}

// The image's pages, once a load has copied them out, only double the model
// in memory. They are clean pages of the executable: the kernel drops them
// from this process and reads them back from the file should another load
// need them.
void give_back_image_pages(std::span<const unsigned char> image) {
  // Advice only: a refusal leaves the pages where they were.
  advise_whole_pages(image.data(), image.size(), MADV_DONTNEED);
}

class WhisperModelLoader final : public ModelLoader {
 public:
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(
      const std::filesystem::path& path) override {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return std::unexpected(std::string("the path holds a NUL character"));
    if (auto magic = check_magic(path); !magic) return std::unexpected(magic.error());
    const Descriptor file(native.c_str());
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
      return std::unexpected("cannot open it: " + io_error_text({errno, std::system_category()}));
    }
    // A file of no fixed size (a pipe) is read until it ends.
    const off_t end = S_ISREG(info.st_mode) ? info.st_size : FileSource::unbounded;
    return load_from(FileSource{file.get(), 0, end}, "whisper.cpp could not read it as a model (damaged or incomplete)");
  }

  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(
      std::span<const unsigned char> image) override {
    constexpr std::string_view failure = "whisper.cpp could not read the built-in image as a model";
    const std::optional<off_t> offset = offset_in_program_file(image);
    if (offset) {
      // Read from the file as from a model file: the image's own pages are
      // never brought in, so the process holds the model once.
      const Descriptor program("/proc/self/exe");
      if (program.get() >= 0 && ::lseek(program.get(), *offset, SEEK_SET) == *offset) {
        return load_from(FileSource{program.get(), *offset, *offset + static_cast<off_t>(image.size())}, failure);
      }
    }
    std::expected<std::shared_ptr<const SpeechModel>, std::string> loaded;
    try {
      // The library only reads the buffer; it takes it as mutable by its C signature.
      loaded = adopt(whisper_init_from_buffer_with_params_no_state(const_cast<unsigned char*>(image.data()),
                                                                    image.size(), context_params()),
                     failure);
    } catch (...) {
      loaded = std::unexpected(std::string("whisper.cpp failed while reading the built-in image (out of memory?)"));
    }
    // Only pages backed by the file can be dropped: memory of the process's
    // own would come back as zeros.
    if (offset) give_back_image_pages(image);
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
