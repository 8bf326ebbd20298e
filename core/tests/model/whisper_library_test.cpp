// The model load and the decoder on the real speech library: the embedded
// image, a model file in the models folder, files it refuses, reloads that
// race, and a decode through the library's calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "transcribe/single_pass_model.h"
#include "support/temp_dir.h"
#include "transcribe/builtin_model.h"
#include "transcribe/fake_models.h"
#include "transcribe/log_tap.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib::transcribe {
namespace {

using zidivar_test::eventually;
using zidivar_test::LogTap;
using zidivar_test::Recorder;

// Used whole through links, and cut short by write_head_of_standin to make damaged files.
const std::filesystem::path standin_file = ZIDIVAR_STANDIN_MODEL;

// A model that says when it is freed.
class ObservedModel final : public SpeechModel {
 public:
  ObservedModel(std::shared_ptr<const SpeechModel> inner, std::function<void()> on_free)
      : inner_(std::move(inner)), on_free_(std::move(on_free)) {}
  // The callback runs before inner_ is released, so the count can rise a moment before the wrapped
  // model's memory is gone.
  ~ObservedModel() override { on_free_(); }
  bool is_multilingual() const override { return inner_->is_multilingual(); }
  std::unique_ptr<WhisperApi> api() const override { return inner_->api(); }

 private:
  std::shared_ptr<const SpeechModel> inner_;
  std::function<void()> on_free_;
};

// The real loader, with a hook that may hold a file load back and a count of freed models.
class ObservedLoader final : public ModelLoader {
 public:
  // Runs on the thread that loads, so a hook that blocks delays that load and not the test. It has
  // to be set before the load starts.
  std::function<void(const std::filesystem::path&)> before_file;
  // Atomic because models may be freed on a load thread while the test polls the count.
  std::atomic<int> freed{0};

  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(const std::filesystem::path& p) override {
    if (before_file) before_file(p);
    return observe(real_->load_file(p));
  }
  // Image loads skip the hook, which is what lets the embedded model overtake a file load that is
  // held back.
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(std::span<const unsigned char> i) override {
    return observe(real_->load_image(i));
  }

 private:
  // An error passes through unwrapped, so freed counts successful loads alone. The callback keeps
  // a bare pointer to this loader, so the loader has to outlive the models it hands out.
  std::expected<std::shared_ptr<const SpeechModel>, std::string> observe(
      std::expected<std::shared_ptr<const SpeechModel>, std::string> loaded) {
    if (!loaded) return loaded;
    return std::make_shared<ObservedModel>(std::move(*loaded), [this] { ++freed; });
  }
  std::shared_ptr<ModelLoader> real_ = whisper_loader();
};

// Declaration order matters: the host's initializer uses dir, recorder and loader, so they stand
// above it. The transcriber comes last and is destroyed first, letting go of its model while the
// loader that counts it is still there.
class RealLoad : public testing::Test {
 protected:
  zidivar_test::TempDir dir;
  Recorder recorder;
  std::shared_ptr<ObservedLoader> loader = std::make_shared<ObservedLoader>();
  std::shared_ptr<ModelHost> host = [this] {
    auto h = make_model_host(dir.path(), builtin_model_image(), zidivar_test::detector_hearing_speech(),
                             recorder.pill());
    h->loader = loader;
    return h;
  }();
  Transcriber transcriber;

  std::filesystem::path models() const { return dir.path() / "models"; }
  // Runs one load to its end on a fresh transcriber, with generation 0. The wait is for exactly
  // one pill update, so a test can call this once; a second call would bring the total to two and
  // time out. If nothing settled, the default payload is returned so the comparison fails instead
  // of throwing.
  ModelReadyPayload load(const std::optional<std::string>& model) {
    spawn_model_load(host, transcriber, 0, configured_model_path(*host, model));
    EXPECT_TRUE(eventually([&] { return recorder.pill_updates().size() == 1; }));
    return transcriber.settled->get().value_or(ModelReadyPayload{});
  }
  void write_head_of_standin(const std::string& name, std::size_t bytes) {
    std::ifstream in(standin_file, std::ios::binary);
    std::vector<char> head(bytes);
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    std::filesystem::create_directories(models());
    std::ofstream(models() / name, std::ios::binary).write(head.data(), in.gcount());
  }
};

TEST_F(RealLoad, TheEmbeddedImageLoadsFromMemory) {
  const ModelReadyPayload outcome = load(std::nullopt);
  EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false, .multilingual = false}));
  EXPECT_EQ(transcriber.loaded->get()->origin.kind, ModelOrigin::Kind::embedded);
}

TEST_F(RealLoad, AModelFileInTheModelsFolderLoads) {
  std::filesystem::create_directories(models());
  std::filesystem::create_symlink(standin_file, models() / "ggml-small.en-q8_0.bin");
  const ModelReadyPayload outcome = load("ggml-small.en-q8_0.bin");
  EXPECT_TRUE(outcome.ok);
  EXPECT_FALSE(outcome.fell_back);
  EXPECT_EQ(transcriber.loaded->get()->origin,
            (ModelOrigin{ModelOrigin::Kind::catalog, "ggml-small.en-q8_0.bin"}));
  // This file must be gone once a load has ended, after a success here and after a fallback in the
  // refused cases.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "model-load.inflight"));
}

// The reason is the text expected between the brackets of the error line, so each case has to fail
// at its own check and not merely fail.
struct RefusedCase {
  const char* name;
  std::size_t head_bytes;  // of the stand-in; 0 writes a text file instead
  std::string reason;
};

class RefusedFile : public RealLoad, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, IsNamedWithItsReasonAndTheBuiltInModelRuns) {
  if (GetParam().head_bytes > 0) {
    write_head_of_standin("refused.bin", GetParam().head_bytes);
  } else {
    std::filesystem::create_directories(models());
    std::ofstream(models() / "refused.bin") << "this is a text file, not a speech model\n";
  }
  // The tap is set up before the load so that it catches the error line, which is logged while the
  // load runs.
  LogTap tap;
  const ModelReadyPayload outcome = load("refused.bin");
  // A fallback still counts as ok, since a usable model was installed; fell_back is what reports
  // that the chosen file was not used.
  EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = true, .crashed_last_load = false, .multilingual = false}));
  EXPECT_EQ(transcriber.loaded->get()->origin.kind, ModelOrigin::Kind::embedded);
  EXPECT_EQ(tap.count("ERROR zidivar_lib::transcribe] transcribe: external model …/refused.bin failed to load (" +
                      GetParam().reason + "); falling back to embedded base"),
            1)
      << tap.text();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "model-load.inflight"));
}

// The three cases stop at different depths. Three bytes cannot hold the four-byte ggml magic, the
// text file is long enough but has the wrong one, and the 40,000,000-byte head has a good magic
// and fails later, inside whisper.cpp.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFile,
    testing::Values(RefusedCase{"truncated", 40'000'000, "whisper.cpp could not read it as a model (damaged or incomplete)"},
                    RefusedCase{"wrong_magic", 0, "not a ggml model file (bad magic)"},
                    RefusedCase{"shorter_than_its_magic", 3, "the file is too short to be a model"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealLoad, TwoQuickReloadsInstallOnlyTheSecond) {
  std::filesystem::create_directories(models());
  std::filesystem::create_symlink(standin_file, models() / "first.bin");
  // The file load waits until the second load has been announced, so the first finishes stale.
  loader->before_file = [&](const std::filesystem::path&) {
    // An event can come only from the second load here, because the first is standing in this very
    // hook. If none arrives the wait gives up and lets the load go on, and the checks below report
    // the failure.
    eventually([&] { return !recorder.events().empty(); });
  };
  LogTap tap;
  // These calls take generations 1 and 2. When the file load finishes it still carries 1 while 2
  // is current, so its model is dropped and neither the pill nor the page hears of it.
  reload_model(transcriber, host, configured_model_path(*host, "first.bin"));
  reload_model(transcriber, host, configured_model_path(*host, std::nullopt));
  // The stale load announces nothing, so the freed model is the sign that it ended. The count
  // stays at one because the transcriber still holds the embedded model.
  ASSERT_TRUE(eventually([&] { return loader->freed.load() == 1; }));
  EXPECT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.pill_updates().size(), 1u);
  EXPECT_EQ(transcriber.settled->get(),
            (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false, .multilingual = false}));
  EXPECT_EQ(transcriber.loaded->get()->origin.kind, ModelOrigin::Kind::embedded);
  EXPECT_EQ(tap.count("transcribe: discarding stale model load (generation 1, current 2)"), 1);
}

TEST_F(RealLoad, TheDecoderRunsThroughTheLibrarysCalls) {
  auto model = whisper_loader()->load_image(builtin_model_image());
  ASSERT_TRUE(model);
  zidivar_test::SinglePassApi api((*model)->api(), zidivar_test::few_tokens);
  const DetectorFactory detector = zidivar_test::detector_hearing_speech();
  // 2.5 s of a tone: enough speech to prime.
  std::vector<std::int16_t> samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265 * 220 * static_cast<double>(i) / 16000));
  }
  DecodeRequest request{.samples = samples, .plan = {"en", std::nullopt, LanguageSource::english_only}};
  request.prompt.text = "Zidivar, Tovu, whisper";
  request.short_chunk = true;
  auto result = retry_without_context(DecodeModel{api, detector, false}, request);
  ASSERT_TRUE(result) << result.error();
  // That is 2496 ms of the clip's 2500 ms: 39,936 of the 40,000 samples are counted, and the last
  // 64 do not fill another 16 ms step.
  EXPECT_EQ(result->speech_ms, 156u * 16);
  // The real tokenizer spelled the whole prompt back.
  EXPECT_GT(zidivar_test::SinglePassState::seen.prompt_n_tokens, 0);
  EXPECT_EQ(result->priming.text, "Zidivar, Tovu, whisper");
  // Whisper's full window is 1500 positions for 30 s, or 50 a second. The 2.5 s clip needs 125, so
  // 384 covers it with room to spare while the encoder does far less work.
  EXPECT_EQ(zidivar_test::SinglePassState::seen.audio_ctx, 384);
  EXPECT_FALSE(result->segments.empty());
  // The two lists run in parallel, one probability for each segment.
  EXPECT_EQ(result->no_speech_probabilities.size(), result->segments.size());
  EXPECT_EQ(result->no_text_reason, NoTextReason::none);
  // A segment's end is an offset just past its text, so the last one may equal the text's size. A
  // word, in contrast, must have some length in time.
  for (const SegmentSpan& s : result->segments) EXPECT_LE(s.end, result->text.size());
  for (const WordTiming& w : result->word_timings) EXPECT_LT(w.start, w.end);
}

}  // namespace
}  // namespace zidivar_lib::transcribe
