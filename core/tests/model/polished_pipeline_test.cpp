// A Polished dictation on the real parts: espeak-ng's speech played into a
// private PulseAudio daemon is recorded by the listen worker until silence
// ends the session, decoded by whisper.cpp on the embedded model with the
// Silero gate, cleaned by the transforms, filed in History and handed to the
// delivery seam, with each step's line logged in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/pulse_recording.h"
#include "audio/speech_audio.h"
#include "audio/vad.h"
#include "history/fixtures.h"
#include "history/ring.h"
#include "lib/log.h"
#include "machine/machine_fixture.h"
#include "platform/log_capture.h"
#include "support/pulse_daemon.h"
#include "transcribe/builtin_model.h"
#include "transcribe/decoder_detector.h"
#include "transcribe/engine.h"
#include "transcribe/single_pass_model.h"
#include "worker/polished.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace std::chrono_literals;
using ::testing::HasSubstr;


class PolishedPipeline : public MachineTest {};

TEST_F(PolishedPipeline, ARecordedDictationIsDecodedCleanedFiledAndHandedToDelivery) {
  auto daemon = PulseDaemon::start();
  if (!daemon) GTEST_SKIP() << daemon.error();
  auto clip = spoken_clip("Please send the report to the team before Friday.", 0.5, 3.0);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  ASSERT_TRUE(audio::make_silero_detector()) << "the voice-activity network does not load";
  TempDir home;
  use_data_home(home.path());
  const auto wav = (*daemon)->dir() / "speech.wav";
  write_wav16(wav, clip->samples);

  auto loaded = transcribe::whisper_loader()->load_image(transcribe::builtin_model_image());
  ASSERT_TRUE(loaded) << loaded.error();
  const transcribe::LoadedModel model{
      .origin = {},
      .engine = std::make_shared<transcribe::WhisperEngine>(
          std::make_shared<SinglePassModel>(std::move(*loaded), 48), false, silero_decoder_detector())};

  std::string delivered;
  worker::DeliverySeam delivery;
  delivery.inject_for_session = [&](platform::App&, std::uint64_t session, const std::string& text,
                                    worker::BreakCount, worker::BreakCount) {
    log::info("zidivar_test", "delivery seam: session {} handed {} bytes", session, text.size());
    delivered = text;
    app.note("deliver");
    return worker::InjectResult::typed();
  };

  state.state<settings::DictationModeState>().set(DictationMode::flow);
  machine::trigger_dictation(app);
  ASSERT_TRUE(app.wait_for("listen 1"));
  machine::trigger_dictation(app);
  ASSERT_TRUE(app.wait_for("transcribe 1"));
  app.clear();
  ASSERT_TRUE(LogCapture::active());
  LogCapture::clear();

  const std::vector<std::int16_t> recording = record_until_silence(**daemon, wav).samples;
  ASSERT_GT(recording.size(), clip->speech_end - clip->speech_start) << "the recording lost the speech";
  worker::run_transcription({.app = &app, .samples = recording, .model = model, .session = 1, .delivery = delivery});

  // Decode, then the delivery seam, each step's line in its place.
  const std::vector<std::string> lines = LogCapture::taken();
  const auto at = [&](const std::string& text) {
    const auto it = std::ranges::find_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  };
  const int recorded = at("audio: worker done");
  const int language = at("transcribe: language en (the model is English-only)");
  const int chars = at(" chars in ");
  const int typing = at("state: thinking → typing");
  const int handed = at("delivery seam: session 1 handed");
  const int idle = at("state: typing → idle");
  ASSERT_GE(recorded, 0) << ::testing::PrintToString(lines);
  EXPECT_GT(language, recorded) << ::testing::PrintToString(lines);
  EXPECT_GT(chars, language);
  EXPECT_GT(typing, chars);
  EXPECT_GT(handed, typing);
  EXPECT_GT(idle, handed);
  EXPECT_THAT(lines[chars], HasSubstr(fmt::format("({} samples in)", recording.size())));

  // Filed and announced before typing, then delivered, then idle.
  const auto rows = history::history_snapshot(state.state<history::History>());
  // What the stand-in model writes is noise, so the row is checked against
  // the text delivered, not against the sentence that was spoken.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, delivered);
  EXPECT_EQ(rows[0].kind, history::HistoryEntryKind::transcription);
  const auto order = effects_of({"zidivar://transcription", "zidivar://state", "deliver"});
  ASSERT_EQ(order.size(), 4u) << ::testing::PrintToString(order);
  EXPECT_THAT(order[0], HasSubstr("zidivar://transcription"));
  EXPECT_EQ(order[1], state_event("typing", 1));
  EXPECT_EQ(order[2], "deliver");
  EXPECT_EQ(order[3], state_event("idle", 1));
}

}  // namespace
}  // namespace zidivar_test
