/*
 * Scores frames of speech with the Silero network, or by loudness when the network cannot be had.
 * make_voice_activity_detector tries make_silero_detector first, which takes a cached network from
 * shared_model and builds a separate detector around it. The loaded network is shared between
 * detectors, while the sample history, the recurrent state and the tensor memory belong to one
 * detector. Calls on a detector must therefore come one at a time and in recording order, since a
 * score rests on what earlier calls left behind.
 */
#include "audio/vad.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "audio/onnx_runtime.h"
#include "lib/log.h"

#ifndef ZIDIVAR_VAD_MODEL_PATH
// A build may define its own path; this relative one is resolved against the working directory.
#define ZIDIVAR_VAD_MODEL_PATH "models/silero_vad_v5.onnx"
#endif
#ifndef ZIDIVAR_ONNXRUNTIME_PATH
#define ZIDIVAR_ONNXRUNTIME_PATH "libonnxruntime.so"
#endif

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

// The published model file of @ricky0123/vad-web 0.0.31.
constexpr std::string_view model_sha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";

// One input is 64 + 512 = 576 samples, which is also the length of the history a detector keeps.
constexpr std::size_t context_samples = 64;
constexpr std::size_t window_samples = 512;
constexpr std::size_t input_samples = context_samples + window_samples;
// 256 floats; must stay the product of state_shape in SileroDetector::make, or the tensor's shape
// and its memory disagree.
constexpr std::size_t state_values = 2 * 1 * 128;

std::expected<std::vector<unsigned char>, std::string> read_checked_model(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the voice-activity model is missing; run scripts/setup"));
  // The whole file is held in memory so that the bytes hashed here are the very bytes load_model
  // gives to the runtime; the file is not opened a second time.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  std::string hex;
  // Two lower-case digits per byte, so 0x0a gives "0a"; the comparison below is on text and needs
  // the same case and padding.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  if (hex != model_sha256) return std::unexpected(std::string("the voice-activity model file is not the expected one"));
  return bytes;
}

// One loaded network, shared by every session's detector: the runtime lets
// many threads run one session at once, each with its own tensors.
struct SileroModel {
  const ort::Api* api = nullptr;
  ort::OrtEnv* env = nullptr;
  ort::OrtSession* session = nullptr;
  ort::OrtMemoryInfo* memory = nullptr;
  // Kept for the rest of the run, like the library: detectors may outlive any caller.
};

// The runtime reports success as a null status. Anything else becomes an error text that starts
// with the step that failed, such as "options: …".
std::expected<void, std::string> check(const ort::Api& api, ort::OrtStatus* status, std::string_view what) {
  if (!status) return {};
  return std::unexpected(fmt::format("{}: {}", what, ort::take_error(api, status)));
}

// The names the network's inputs and outputs must have, in order.
constexpr std::array<const char*, 3> input_names = {"input", "state", "sr"};
constexpr std::array<const char*, 2> output_names = {"output", "stateN"};

// Run pairs names with tensors by position, so a network with other names or another order is
// refused at load time instead of failing on the first frame.
std::expected<void, std::string> check_names(const ort::Api& api, ort::OrtSession* session) {
  ort::OrtAllocator* allocator = nullptr;
  if (auto ok = check(api, api.GetAllocatorWithDefaultOptions(&allocator), "allocator"); !ok) return ok;
  std::size_t inputs = 0, outputs = 0;
  if (auto ok = check(api, api.SessionGetInputCount(session, &inputs), "input count"); !ok) return ok;
  if (auto ok = check(api, api.SessionGetOutputCount(session, &outputs), "output count"); !ok) return ok;
  if (inputs != input_names.size() || outputs != output_names.size())
    return std::unexpected(fmt::format("the voice-activity model has {} inputs and {} outputs", inputs, outputs));
  auto name_is = [&](bool input, std::size_t i, std::string_view expected) -> std::expected<void, std::string> {
    char* name = nullptr;
    auto* status = input ? api.SessionGetInputName(session, i, allocator, &name)
                         : api.SessionGetOutputName(session, i, allocator, &name);
    if (auto ok = check(api, status, "name"); !ok) return ok;
    // The runtime's allocator owns the name, so it is copied before being freed, and freed before
    // the comparison can return.
    const std::string got = name ? name : "";
    if (name) api.AllocatorFree(allocator, name);
    if (got != expected) return std::unexpected(fmt::format("the voice-activity model names a tensor \"{}\"", got));
    return {};
  };
  for (std::size_t i = 0; i < input_names.size(); ++i)
    if (auto ok = name_is(true, i, input_names[i]); !ok) return ok;
  for (std::size_t i = 0; i < output_names.size(); ++i)
    if (auto ok = name_is(false, i, output_names[i]); !ok) return ok;
  return {};
}

// The library is loaded before the model is read, so when both are absent the error is the
// runtime's.
std::expected<SileroModel, std::string> load_model(const SileroFiles& files) {
  auto api_loaded = ort::load_api(files.runtime);
  if (!api_loaded) return std::unexpected(api_loaded.error());
  const ort::Api& api = **api_loaded;
  auto bytes = read_checked_model(files.model);
  if (!bytes) return std::unexpected(bytes.error());

  SileroModel m;
  m.api = &api;
  if (auto ok = check(api, api.CreateEnv(ort::logging_error, "zidivar-vad", &m.env), "runtime"); !ok)
    return std::unexpected(ok.error());
  ort::OrtSessionOptions* options = nullptr;
  if (auto ok = check(api, api.CreateSessionOptions(&options), "options"); !ok) return std::unexpected(ok.error());
  // One thread: the network is small, and the audio thread must not wake a pool per frame.
  auto configured = check(api, api.SetIntraOpNumThreads(options, 1), "threads");
  // Each step runs only if the one before succeeded, and the first error is kept; this lets the
  // options be released in one place for success and failure alike.
  if (configured) configured = check(api, api.SetInterOpNumThreads(options, 1), "threads");
  if (configured)
    configured = check(api, api.CreateSessionFromArray(m.env, bytes->data(), bytes->size(), options, &m.session),
                       "voice-activity model");
  api.ReleaseSessionOptions(options);
  if (!configured) return std::unexpected(configured.error());
  if (auto ok = check_names(api, m.session); !ok) return std::unexpected(ok.error());
  if (auto ok = check(api, api.CreateCpuMemoryInfo(ort::arena_allocator, ort::mem_type_default, &m.memory), "memory");
      !ok)
    return std::unexpected(ok.error());
  return m;
}

// Loads a pair of files at most once and remembers the outcome, failures included: a file that is
// put right later is not noticed until the program restarts. The lock is held during the load, so
// a second caller waits for the first one's result instead of loading the network again.
std::expected<const SileroModel*, std::string> shared_model(const SileroFiles& files) {
  static std::mutex mutex;
  static std::map<std::string, std::expected<SileroModel, std::string>> loaded;
  std::lock_guard lock(mutex);
  const std::string key = files.model.string() + '\n' + files.runtime.string();
  auto it = loaded.find(key);
  if (it == loaded.end()) it = loaded.emplace(key, load_model(files)).first;
  if (!it->second) return std::unexpected(it->second.error());
  // A map never moves its elements when others are added, and nothing is erased here, so detectors
  // can keep this address.
  return &*it->second;
}

class SileroDetector final : public VoiceActivityDetector {
 public:
  static std::expected<std::unique_ptr<SileroDetector>, std::string> make(const SileroModel& model) {
    // The constructor is private, which rules out make_unique. The object must stay at its address
    // from here on, because the tensors below point into its members; moving the unique_ptr does
    // not move it.
    auto d = std::unique_ptr<SileroDetector>(new SileroDetector(model));
    const ort::Api& api = *model.api;
    const std::int64_t input_shape[] = {1, static_cast<std::int64_t>(input_samples)};
    const std::int64_t state_shape[] = {2, 1, 128};
    const std::int64_t prob_shape[] = {1, 1};
    const std::int64_t scalar_shape[] = {1};
    auto tensor = [&](void* data, std::size_t bytes, std::span<const std::int64_t> shape, ort::ElementType type,
                      ort::OrtValue** out) {
      return check(api,
                   api.CreateTensorWithDataAsOrtValue(model.memory, data, bytes, shape.data(), shape.size(), type, out),
                   "tensor");
    };
    // The list is built in full before the first result is looked at. If one creation failed,
    // returning destroys the detector, and its destructor releases those that were made. The
    // sample rate goes in with an empty shape, a tensor without dimensions; scalar_shape only
    // lends a pointer.
    for (auto ok : {tensor(d->input_.data(), sizeof d->input_, input_shape, ort::element_float, &d->values_[0]),
                    tensor(d->state_in_.data(), sizeof d->state_in_, state_shape, ort::element_float, &d->values_[1]),
                    tensor(&d->rate_, sizeof d->rate_, std::span(scalar_shape, 0), ort::element_int64, &d->values_[2]),
                    tensor(&d->probability_, sizeof d->probability_, prob_shape, ort::element_float, &d->values_[3]),
                    tensor(d->state_out_.data(), sizeof d->state_out_, state_shape, ort::element_float,
                           &d->values_[4])}) {
      if (!ok) return std::unexpected(ok.error());
    }
    return d;
  }

  ~SileroDetector() override {
    for (ort::OrtValue* v : values_)
      if (v) model_.api->ReleaseValue(v);
  }

  float speech_probability(std::span<const std::int16_t> frame) override {
    // The window is the last 576 samples: this frame, the one before and the context before both.
    std::memmove(history_.data(), history_.data() + vad_frame_samples,
                 (history_.size() - vad_frame_samples) * sizeof(float));
    // The 576 values have moved down by 256, so the newest 320 of the old ones fill places 0 to
    // 319 and this frame goes in from 320.
    float* tail = history_.data() + history_.size() - vad_frame_samples;
    // A short frame is filled up with silence and samples past 256 are ignored. Dividing by 32768
    // maps −32768 to −1.0 and keeps 32767 just below 1.0.
    for (std::size_t i = 0; i < vad_frame_samples; ++i)
      tail[i] = i < frame.size() ? static_cast<float>(frame[i]) / 32768.0f : 0.0f;

    // Frames 0, 2, 4 use the first state and 1, 3, 5 the second. Windows that share a state thus
    // end 512 samples apart, and each follows on from the last with only the 64 context samples
    // repeated.
    std::array<float, state_values>& state = states_[frame_ % 2];
    ++frame_;
    // Copied into the arrays the tensors were made over; passing history_ itself would need a new
    // tensor per frame.
    input_ = history_;
    state_in_ = state;
    const ort::OrtValue* inputs[] = {values_[0], values_[1], values_[2]};
    ort::OrtValue* outputs[] = {values_[3], values_[4]};
    ort::OrtStatus* status = model_.api->Run(model_.session, nullptr, input_names.data(), inputs, inputs_count,
                                             output_names.data(), outputs_count, outputs);
    // A failed run counts as silence and leaves this state as it was, though the history has
    // already moved on. Only a detector's first failure is logged, as frames come every 16 ms.
    if (status) {
      if (!run_failed_) log::warn(target, "audio: voice-activity detector failed: {}", ort::take_error(*model_.api, status));
      else model_.api->ReleaseStatus(status);
      run_failed_ = true;
      return 0.0f;
    }
    state = state_out_;
    // NaN compares false with everything, so the clamp would not catch it.
    if (!std::isfinite(probability_)) return 0.0f;
    return std::clamp(probability_, 0.0f, 1.0f);
  }

 private:
  explicit SileroDetector(const SileroModel& model) : model_(model) {}

  static constexpr std::size_t inputs_count = 3;
  static constexpr std::size_t outputs_count = 2;

  // Only a reference: the model must outlive the detector, which holds because shared_model keeps
  // it in a static map.
  const SileroModel& model_;
  std::array<float, input_samples> history_{};
  // Zeros are the state before any sound; the first windows likewise see zeros where no samples
  // have arrived yet.
  std::array<std::array<float, state_values>, 2> states_{};
  std::uint64_t frame_ = 0;
  bool run_failed_ = false;
  // The tensors' memory: the runtime reads and writes these in place.
  std::array<float, input_samples> input_{};
  std::array<float, state_values> state_in_{};
  std::int64_t rate_ = 16000;
  float probability_ = 0;
  std::array<float, state_values> state_out_{};
  std::array<ort::OrtValue*, 5> values_{};
};

class LevelDetector final : public VoiceActivityDetector {
 public:
  float speech_probability(std::span<const std::int16_t> frame) override {
    if (frame.empty()) return 0.0f;
    // A double holds the sum of squares without overflow: one full-scale sample alone squares to
    // about 1.07 billion.
    double sum = 0;
    for (std::int16_t s : frame) sum += static_cast<double>(s) * s;
    // The root mean square as a share of full scale: a level of 655 gives about 0.02, and 0.02 /
    // 0.04 is 0.5, the speech threshold. From 0.04 upwards the score stays at 1.
    const double level = std::sqrt(sum / static_cast<double>(frame.size())) / 32767.0;
    // About −34 dBFS, a voice near the microphone, scores the threshold.
    return static_cast<float>(std::min(1.0, level / 0.04));
  }
};

}  // namespace

SileroFiles default_silero_files() {
  // An unpacked release carries both beside its program, wherever it was
  // unpacked; a build tree uses the places the set-up put them.
  std::error_code e;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", e);
  if (!e) {
    const auto folder = program.parent_path();
    SileroFiles beside{folder / "models" / "silero_vad_v5.onnx", folder / "lib" / "libonnxruntime.so"};
    // Both files must be there, so a model beside the program is never paired with a runtime from
    // the build's paths.
    if (std::filesystem::is_regular_file(beside.model, e) && std::filesystem::is_regular_file(beside.runtime, e))
      return beside;
  }
  return {ZIDIVAR_VAD_MODEL_PATH, ZIDIVAR_ONNXRUNTIME_PATH};
}

std::expected<std::unique_ptr<VoiceActivityDetector>, std::string> make_silero_detector(const SileroFiles& files) {
  auto model = shared_model(files);
  if (!model) return std::unexpected(model.error());
  auto detector = SileroDetector::make(**model);
  if (!detector) return std::unexpected(detector.error());
  return std::unique_ptr<VoiceActivityDetector>(std::move(*detector));
}

std::unique_ptr<VoiceActivityDetector> make_level_detector() { return std::make_unique<LevelDetector>(); }

// Never returns null and never fails. The choice is made anew on each call, but the reason for
// falling back is logged only the first time.
std::unique_ptr<VoiceActivityDetector> make_voice_activity_detector() {
  auto silero = make_silero_detector();
  if (silero) return std::move(*silero);
  static std::once_flag once;
  std::call_once(once, [&] {
    log::error(target, "audio: voice-activity model unavailable ({}) — judging speech by loudness", silero.error());
  });
  return make_level_detector();
}

}  // namespace zidivar_lib::audio
