// The caption text, the worker's loop over a dictation's batches, the
// recogniser slot, and the gates a dictation passes to get captions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include "audio/listen_worker.h"
#include "audio/speech_audio.h"
#include "preview/caption.h"
#include "preview/engine.h"
#include "preview/sherpa_api.h"
#include "preview/slot.h"
#include "session_open/open.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::preview {
namespace {

std::string result(std::string_view text, std::string_view tokens, std::optional<std::string_view> stamps) {
  std::string out = R"({"text": ")" + std::string(text) + R"(", "tokens": [)" + std::string(tokens) + "]";
  if (stamps) out += R"(, "timestamps": [)" + std::string(*stamps) + "]";
  return out + R"(, "segment": 0, "start_time": 0.0, "is_final": false})";
}

TEST(AssembleCaption, ReadsTheResultOrGivesTheEmptyCaption) {
  struct Case {
    std::optional<std::string> json;
    std::string caption;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"not json", ""},
      {R"({"text": "hi", "tokens": []})", ""},                                  // is_final missing
      {R"({"text": 1, "tokens": [], "is_final": true})", ""},                   // wrong type
      {R"({"text": "a", "text": "b", "tokens": [], "is_final": true})", ""},    // a key twice
      {R"({"text": " hello ", "tokens": [" hel", "lo"], "is_final": true})", "hello"},  // no timestamps
      {result(" the text", R"(" a", " b", " c")", "0.1, 0.2"), "the text"},     // counts differ
      {result("ignored", R"(" he", "llo", " world")", "0.1, 0.2, 0.3"), "hello world"},
      {result("ignored", "", ""), ""},
      // A run of one instant with a token three times goes whole; twice is kept.
      {result("x", R"(" ok", " la", " la", " la", "y", " end")", "0.1, 0.5, 0.5, 0.5, 0.5, 0.9"), "ok end"},
      {result("x", R"(" ok", " la", " la", " end")", "0.1, 0.5, 0.5, 0.9"), "ok la la end"},
      // Equal tokens at different instants are separate runs.
      {result("x", R"(" la", " la", " la")", "0.1, 0.2, 0.3"), "la la la"},
      {result("\u00a0 spaced \u2003", R"(" a")", std::nullopt), "spaced"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assemble_caption(c.json ? std::optional<std::string_view>(*c.json) : std::nullopt), c.caption)
        << (c.json ? *c.json : "null");
  }
}

std::string caption_of_text(const std::string& text) {
  return assemble_caption(R"({"text": ")" + text + R"(", "tokens": [], "is_final": true})");
}

TEST(AssembleCaption, KeepsTheLast160CharactersCutAtAWordBoundary) {
  // Characters 40 and 41 are one word: the caption starts at the word after it.
  std::string text = std::string(38, 'a') + " " + "bcd" + " " + std::string(157, 'e');
  ASSERT_EQ(text.size(), 200u);
  EXPECT_EQ(caption_of_text(text), std::string(157, 'e'));

  // The cut falls just after white space: nothing more is dropped.
  std::string at_space = std::string(39, 'a') + " " + std::string(160, 'f');
  EXPECT_EQ(caption_of_text(at_space), std::string(160, 'f'));

  // No white space at all: the last 160 characters.
  std::string solid = "x" + std::string(160, 'g');
  EXPECT_EQ(caption_of_text(solid), std::string(160, 'g'));

  // Counted in characters, not bytes.
  std::string wide;
  for (int i = 0; i < 170; ++i) wide += "\u00e9";
  const std::string caption = caption_of_text(wide);
  EXPECT_EQ(caption.size(), 320u);

  EXPECT_EQ(caption_of_text(std::string(160, 'h')), std::string(160, 'h'));
}

// A decoder that answers scripted JSON, one per batch.
class Scripted final : public CaptionDecoder {
 public:
  explicit Scripted(std::deque<std::optional<std::string>> answers) : answers_(std::move(answers)) {}
  std::optional<std::string> decode(const Batch&) override {
    auto next = answers_.front();
    answers_.pop_front();
    return next;
  }

 private:
  std::deque<std::optional<std::string>> answers_;
};

std::string text_json(std::string_view text) {
  return R"({"text": ")" + std::string(text) + R"(", "tokens": [], "is_final": false})";
}

std::vector<CaptionPayload> run(std::deque<std::optional<std::string>> answers, std::size_t off_at = SIZE_MAX) {
  auto [sender, receiver] = audio::make_channel<Batch>(16);
  const std::size_t n = answers.size();
  for (std::size_t i = 0; i < n; ++i) (void)sender.try_send(Batch(6400, 0));
  sender.release();
  Scripted decoder(std::move(answers));
  std::size_t asked = 0;
  std::vector<CaptionPayload> sent;
  run_captions(receiver, decoder, [&] { return asked++ < off_at; }, 7, [&](const CaptionPayload& p) {
    sent.push_back(p);
  });
  return sent;
}

TEST(CaptionWorker, SendsOnlyChangedCaptionsWithRisingRevisionsAndEndsClear) {
  EXPECT_EQ(run({}), (std::vector<CaptionPayload>{{7, 1, ""}}));
  EXPECT_EQ(run({text_json(""), text_json("")}), (std::vector<CaptionPayload>{{7, 1, ""}}));
  EXPECT_EQ(run({text_json("one"), text_json("one"), text_json("one two")}),
            (std::vector<CaptionPayload>{{7, 1, "one"}, {7, 2, "one two"}, {7, 3, ""}}));
  // An unreadable result clears a shown caption once; a second sends nothing.
  EXPECT_EQ(run({text_json("word"), std::nullopt, std::string("{bad")}),
            (std::vector<CaptionPayload>{{7, 1, "word"}, {7, 2, ""}, {7, 3, ""}}));
}

TEST(CaptionWorker, TheSwitchTurnedOffEndsItAtTheNextBatchWithAClearingCaption) {
  EXPECT_EQ(run({text_json("one"), text_json("one two"), text_json("three")}, 1),
            (std::vector<CaptionPayload>{{7, 1, "one"}, {7, 2, ""}}));
}

TEST(CaptionPayloadJson, HasTheOverlaysKeysInOrder) {
  EXPECT_EQ(to_json(CaptionPayload{3, 2, "hi"}).dump(), R"({"sessionId":3,"revision":2,"text":"hi"})");
}

TEST(RecognizerSlot, LoadsOnceSharesTheResultAndDropsALoadThatWasEmptiedMeanwhile) {
  PreviewRecognizerSlot slot;
  std::atomic<int> loads = 0, destroyed = 0;
  auto make = [&] {
    ++loads;
    return std::shared_ptr<Recognizer>(reinterpret_cast<Recognizer*>(0x10), [&](Recognizer*) { ++destroyed; });
  };
  auto first = slot.acquire(make);
  auto second = slot.acquire(make);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(first, second);

  // Emptying never destroys what a worker holds; the last reference does.
  slot.empty();
  EXPECT_FALSE(slot.holds());
  EXPECT_EQ(destroyed, 0);
  first.reset();
  second.reset();
  EXPECT_EQ(destroyed, 1);

  // A failed load leaves it empty, and the next dictation tries again.
  EXPECT_EQ(slot.acquire([] { return std::shared_ptr<Recognizer>(); }), nullptr);
  EXPECT_FALSE(slot.holds());

  // Emptied while loading: that load's recogniser is not kept, and emptying did not wait.
  std::atomic<bool> release = false;
  std::atomic<bool> loading = false;
  std::thread loader([&] {
    auto r = slot.acquire([&] {
      loading = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return make();
    });
    EXPECT_EQ(r, nullptr);
  });
  ASSERT_TRUE(zidivar_test::wait_until([&] { return loading.load(); })) << "the load never began";
  slot.empty();  // returns while the load still runs
  release = true;
  loader.join();
  EXPECT_FALSE(slot.holds());
  EXPECT_EQ(destroyed, 2);
}

TEST(LiveCaptionGates, NeedTheSwitchTheModelAndFourProcessorsUnlessPolished) {
  struct Case {
    bool on;
    bool installed;
    std::optional<unsigned> processors;
    DictationMode mode;
    bool captions;
  };
  const Case cases[] = {
      {false, true, 8, DictationMode::flow, false},   {true, false, 8, DictationMode::flow, false},
      {true, true, 4, DictationMode::instant, true},  {true, true, 2, DictationMode::instant, false},
      {true, true, 2, DictationMode::flow, true},     {true, true, std::nullopt, DictationMode::instant, false},
      {true, true, std::nullopt, DictationMode::flow, true},
  };
  for (const Case& c : cases) {
    int model_checks = 0;
    const bool got = session_open::live_captions_allowed(
        c.on, [&] { ++model_checks; return c.installed; }, [&] { return c.processors; }, c.mode);
    EXPECT_EQ(got, c.captions) << c.on << c.installed << c.processors.value_or(0) << static_cast<int>(c.mode);
    if (!c.on) EXPECT_EQ(model_checks, 0);  // the switch is read first
  }
}

// The library the build carries, with the configuration as this program lays
// it out: it reads the paths where they are put, and refuses a missing model
// by answering no recogniser.
TEST(SherpaOnnxLibrary, LoadsAndReadsTheConfigurationWhereThisProgramPutsIt) {
  auto api = sherpa::load_api();
  ASSERT_TRUE(api) << api.error();
  zidivar_test::TempDir dir;
  const std::string tokens = (dir.path() / "tokens.txt").string();
  std::ofstream(tokens) << "<blk> 0\n";
  const std::string missing = (dir.path() / "encoder-that-is-not-there.onnx").string();
  sherpa::OnlineRecognizerConfig config{};
  config.feat_config = {16000, 80};
  config.model_config.transducer = {missing.c_str(), missing.c_str(), missing.c_str()};
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 1;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  config.ctc_fst_decoder_config.max_active = 4;
  testing::internal::CaptureStderr();
  const auto* recognizer = (*api)->CreateOnlineRecognizer(&config);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(recognizer, nullptr);
  EXPECT_THAT(said, testing::HasSubstr("encoder-that-is-not-there.onnx"));
}

TEST(PreviewRecognizerLoad, APendingModelLoadsNothingAndSaysItIsNotPublished) {
  zidivar_test::TempDir dir;
  transcribe::ModelHost host;
  host.data_dir = dir.path();
  zidivar_test::LogTap tap;
  EXPECT_EQ(load_preview_recognizer(host), nullptr);
  EXPECT_FALSE(preview_model_present(host));
  EXPECT_EQ(tap.count("preview: the preview model is not published yet; no captions"), 1);
}

preview_download::PreviewFiles fixture_files() {
  preview_download::PreviewFiles files;
  const char* names[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) files[i].name = names[i];
  return files;
}

// Records each result JSON the real stream gives, as the worker sees it.
class Recording final : public CaptionDecoder {
 public:
  explicit Recording(std::unique_ptr<CaptionDecoder> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> decode(const Batch& batch) override {
    auto json = inner_->decode(batch);
    if (json) results.push_back(*json);
    return json;
  }
  std::vector<std::string> results;

 private:
  std::unique_ptr<CaptionDecoder> inner_;
};

// The generated streaming model through the library this build carries:
// spoken audio in 0.4 s batches gives captions that grow word by word with
// rising revisions, silence adds nothing, and the end clears the caption.
TEST(LiveCaptionEngine, SpeechThroughTheRealRecogniserGivesGrowingCaptionsThenTheClearingOne) {
  auto clip = zidivar_test::spoken_clip("Please send the report to the team before Friday.", 1.0, 1.5);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  auto recognizer = open_recognizer(ZIDIVAR_CAPTION_MODEL_DIR, fixture_files());
  ASSERT_TRUE(recognizer) << recognizer.error();

  auto [sender, receiver] = audio::make_channel<Batch>(64);
  for (std::size_t at = 0; at < clip->samples.size(); at += 6400) {
    const auto end = std::min(at + 6400, clip->samples.size());
    ASSERT_EQ(sender.try_send(Batch(clip->samples.begin() + at, clip->samples.begin() + end)), audio::SendStatus::sent);
  }
  sender.release();
  Recording decoder(open_stream(*recognizer));
  std::vector<CaptionPayload> sent;
  run_captions(receiver, decoder, [] { return true; }, 4, [&](const CaptionPayload& p) { sent.push_back(p); });

  ASSERT_GE(sent.size(), 4u) << "too few captions for a sentence of speech";
  const std::string words = "live captions show the words while you speak to your computer today and they keep up";
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].session_id, 4u);
    EXPECT_EQ(sent[i].revision, i + 1);
    EXPECT_FALSE(sent[i].text.empty());
    EXPECT_TRUE(words.starts_with(sent[i].text)) << sent[i].text;
    if (i > 0) EXPECT_GT(sent[i].text.size(), sent[i - 1].text.size());
  }
  EXPECT_EQ(sent.back(), (CaptionPayload{4, sent.size(), ""}));
  // The lead of silence gave no words; the result carries tokens with their times.
  ASSERT_FALSE(decoder.results.empty());
  const auto first = nlohmann::json::parse(decoder.results.front());
  EXPECT_TRUE(first["tokens"].empty()) << first;
  const auto last = nlohmann::json::parse(decoder.results.back());
  EXPECT_EQ(last["tokens"].size(), last["timestamps"].size()) << last;
  EXPECT_GE(last["tokens"].size(), sent.size() - 1) << last;
}

TEST(LiveCaptionEngine, AModelThatIsNotThereDoesNotLoadAndSaysSo) {
  zidivar_test::TempDir dir;
  testing::internal::CaptureStderr();
  auto recognizer = open_recognizer(dir.path(), fixture_files());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(recognizer);
  EXPECT_EQ(recognizer.error(), "sherpa-onnx refused the model");
}

}  // namespace
}  // namespace zidivar_lib::preview
