// A Live session on the real speech library with the stand-in model: chunks
// sent through the chunk channel are decoded by "zidivar-chunk-stt", finished,
// filed in History and handed to delivery one after another, and the stream
// ends with the session's marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "lib/threads.h"
#include "transcribe/single_pass_model.h"
#include "platform/log_capture.h"
#include "transcribe/builtin_model.h"
#include "transcribe/scripted_whisper.h"
#include "worker/chunk_fixture.h"

namespace zidivar_lib::worker {
namespace {

using zidivar_test::LogCapture;

// Two seconds of a tone: speech for the detector, meaningless to the stand-in.
std::vector<std::int16_t> tone(double hz) {
  std::vector<std::int16_t> samples(32000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(5000 * std::sin(2 * 3.14159265 * hz * static_cast<double>(i) / 16000));
  }
  return samples;
}

class LiveSessionOnTheStandIn : public zidivar_test::ChunkWorkerFixture {};

TEST_F(LiveSessionOnTheStandIn, ChunksAreDecodedFiledAndDeliveredOneAfterAnother) {
  auto model = transcribe::whisper_loader()->load_image(transcribe::builtin_model_image());
  ASSERT_TRUE(model) << model.error();
  load_engine(std::make_shared<transcribe::WhisperEngine>(
      std::make_shared<zidivar_test::SinglePassModel>(std::move(*model), zidivar_test::few_tokens), false, zidivar_test::detector_hearing_speech()));
  open_session(3);
  LogCapture::active();
  LogCapture::clear();

  auto [sender, receiver] = audio::make_chunk_channel();
  auto kept = std::make_shared<audio::Receiver<audio::Chunk>>(std::move(receiver));
  const DeliverySeam seam = delivery.seam();
  auto thread = spawn_thread(
      std::string(chunk_thread_name), [this, kept, &seam] { chunk_worker(app, *kept, seam); },
      ThreadOptions{.detached = false});
  ASSERT_TRUE(thread);

  // The listen worker's three phrases and the state machine's marker, as they arrive.
  const std::vector<double> phrases = {220, 330, 440};
  for (double hz : phrases) {
    audio::Chunk c = audio::Chunk::audio(3, tone(hz), audio::ChunkKind::live, 600, std::nullopt);
    ASSERT_EQ(sender.send(c), audio::SendStatus::sent);
  }
  audio::Chunk marker = audio::Chunk::end_marker(3, std::nullopt);
  ASSERT_EQ(sender.send(marker), audio::SendStatus::sent);
  { auto gone = std::move(sender); }
  thread->join();

  // Each chunk's decode line, in channel order, then the thread's end.
  std::vector<std::string> worker_lines;
  for (const std::string& line : LogCapture::taken()) {
    if (line.starts_with("chunk")) worker_lines.push_back(line);
  }
  std::vector<std::string> decodes;
  for (const std::string& line : worker_lines) {
    if (line.starts_with("chunk: ") && line.find(" chars in ") != std::string::npos) decodes.push_back(line);
  }
  ASSERT_EQ(decodes.size(), phrases.size()) << testing::PrintToString(worker_lines);
  for (const std::string& line : decodes) EXPECT_THAT(line, testing::EndsWith("ms (32000 samples in)"));
  EXPECT_EQ(worker_lines.back(), "chunk worker: channel closed, exiting");

  // Whatever the stand-in said: every delivered text is a History row of the
  // session, in the same order, and the marker closed the session's stream.
  const auto history = rows();
  const auto delivered = effects_with("inject ");
  ASSERT_FALSE(delivered.empty()) << "the stand-in's text reached delivery at least once";
  ASSERT_EQ(delivered.size(), history.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(delivered[i], testing::StartsWith("inject 3 "));
    EXPECT_THAT(delivered[i], testing::HasSubstr("|" + history[i].text + "|"));
    EXPECT_EQ(history[i].provenance->mode, DictationMode::instant);
  }
  EXPECT_EQ(effects_with("zidivar://transcription").size(), history.size());
  EXPECT_TRUE(state.state<verdict::DeliveryVerdict>().with([](verdict::VerdictRecord& v) { return v.settled; }));
}

}  // namespace
}  // namespace zidivar_lib::worker
