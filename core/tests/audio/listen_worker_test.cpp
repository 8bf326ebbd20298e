// The listen worker's timeline, driven by a scripted detector: the test says
// which 16 ms frames are speech, feeds the audio through a capture stream's
// channels at 16 kHz and reads what the worker decided.
#include "audio/listen_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/fake_microphones.h"
#include "audio/fake_neighbours.h"
#include "audio/listen_session.h"
#include "platform/log_capture.h"
#include "support/wait.h"

namespace zidivar_lib::audio {
namespace {

using namespace std::chrono_literals;
using zidivar_test::FakeNeighbours;
using zidivar_test::LogCapture;

// Frame `i` is speech when the script says so.
class ScriptedDetector : public VoiceActivityDetector {
 public:
  // The counter is shared because the worker owns the detector while stop_after() watches the
  // count from another thread.
  ScriptedDetector(std::function<bool(std::uint64_t)> speech, std::shared_ptr<std::atomic<std::uint64_t>> judged)
      : speech_(std::move(speech)), judged_(std::move(judged)) {}
  float speech_probability(std::span<const std::int16_t>) override {
    // The samples are ignored: the number of earlier calls is the frame index, so the script fits
    // the audio only if frames are judged once each and in order.
    const bool s = speech_(next_++);
    judged_->fetch_add(1);
    return s ? 0.9f : 0.1f;
  }

 private:
  std::function<bool(std::uint64_t)> speech_;
  std::shared_ptr<std::atomic<std::uint64_t>> judged_;
  std::uint64_t next_ = 0;
};

// Speech frames in [from, to).
struct Span {
  std::uint64_t from, to;
};
std::function<bool(std::uint64_t)> speech_in(std::vector<Span> spans) {
  return [spans](std::uint64_t i) {
    for (const Span& s : spans)
      if (i >= s.from && i < s.to) return true;
    return false;
  };
}

// Holds both ends of the channels around one listening session. A test adjusts args, starts feed()
// and perhaps stop_after(), calls run() on its own thread and then drains the results. args points
// at handshake, so the object must stay where it is while a worker uses it.
struct Session {
  std::shared_ptr<FakeNeighbours> neighbours = std::make_shared<FakeNeighbours>();
  std::pair<Sender<Chunk>, Receiver<Chunk>> chunks = make_channel<Chunk>(1024);
  std::pair<Sender<MeterFrame>, Receiver<MeterFrame>> meter = make_channel<MeterFrame>(1 << 20);
  std::pair<Sender<AudioPacket>, Receiver<AudioPacket>> packets = make_channel<AudioPacket>(packet_channel_size);
  SegmentHandshake handshake;
  ListenArgs args;
  std::thread feeder;
  std::thread stopper;
  std::shared_ptr<std::atomic<std::uint64_t>> judged = std::make_shared<std::atomic<std::uint64_t>>(0);

  Session(std::uint32_t silence_ms, bool live, std::function<bool(std::uint64_t)> script) {
    neighbours->verdict_session = 1;
    // The handshake, args and verdict_session must carry the same number, or the fake would ignore
    // verdict calls made for this session.
    handshake.reset(1);
    args.session_id = 1;
    args.silence_ms = silence_ms;
    args.live = live;
    args.long_dictation_hold = false;
    args.neighbours = neighbours;
    args.chunks = chunks.first;
    args.meter = meter.first;
    args.handshake = &handshake;
    args.detector = [script, judged = judged] { return std::make_unique<ScriptedDetector>(script, judged); };
    args.spawn = [](std::string, std::function<void()> body) -> std::expected<void, std::error_code> {
      // A detached thread can still be running when run() returns, which is why auto_stops() waits
      // before it reads.
      std::thread(std::move(body)).detach();
      return {};
    };
  }
  ~Session() {
    // Destroying a joinable std::thread would end the program. A feeder with frames left stops
    // when its send fails, once the worker has let go of the receiver.
    if (feeder.joinable()) feeder.join();
    if (stopper.joinable()) stopper.join();
  }

  // Raises the stop flag once `frames` frames were judged (or after a generous deadline).
  void stop_after(std::uint64_t frames) {
    stopper = std::thread([stop = args.stop, judged = judged, frames] {
      zidivar_test::wait_until([&] { return judged->load() >= frames; }, zidivar_test::generous(), 2ms);
      stop->store(true);
    });
  }

  // `frames` frames, each 256 samples of `value` (0: exact zeros), sent as the stream would.
  void feed(std::uint64_t frames, std::int16_t value = 1000, bool close_after = false) {
    feeder = std::thread([this, frames, value, close_after] {
      Sender<AudioPacket> s = packets.first;
      const float v = static_cast<float>(value) / 32767.0f;
      for (std::uint64_t f = 0; f < frames; f += 8) {
        // Eight frames make a block of 2048 samples and the last block may be shorter: 100 frames
        // go out as twelve full blocks and one of 1024 samples.
        AudioPacket p(static_cast<std::size_t>(std::min<std::uint64_t>(8, frames - f)) * 256, v);
        if (s.send(p) != SendStatus::sent) return;
      }
      // The channel closes only when both senders are gone. Without close_after, packets.first
      // stays open and the stream merely falls silent, which the worker treats as a dead device
      // rather than a lost one.
      if (close_after) {
        s.release();
        packets.first.release();
      }
    });
  }

  // Works once per session, since it moves the packet receiver away and releases the session's own
  // senders. It blocks until the worker ends and returns what is left of the recording after cuts
  // and trimming.
  std::vector<std::int16_t> run() {
    HandedOverStream stream;
    CaptureInput in;
    in.packets = std::move(packets.second);
    in.returns = make_channel<AudioPacket>(return_channel_size).first;
    in.status = std::make_shared<StreamStatus>();
    in.sample_rate = 16000;
    in.started_at = std::chrono::steady_clock::now();
    stream.input = std::move(in);
    args.chunks = chunks.first;
    chunks.first.release();
    args.meter = meter.first;
    meter.first.release();
    return listen_worker(args, std::move(stream));
  }

  std::size_t frames_judged() {
    std::size_t n = 0;
    while (meter.second.try_recv().status == RecvStatus::received) ++n;
    return n;
  }
  std::vector<Chunk> cuts() {
    std::vector<Chunk> out;
    for (auto r = chunks.second.try_recv(); r.status == RecvStatus::received; r = chunks.second.try_recv())
      out.push_back(std::move(*r.value));
    return out;
  }
  std::vector<FakeNeighbours::AutoStop> auto_stops() {
    neighbours->wait_for([&] { return !neighbours->auto_stops.empty(); });
    return neighbours->read([&] { return neighbours->auto_stops; });
  }
};

void take_all(std::vector<Chunk>& chunks) {
  for (Chunk& c : chunks) c.take_samples();
}

// The caption feed gathers the recording into batches of 6400 samples; the
// worker never waits for them: a full channel drops and counts the batch, a
// caption worker that is gone closes the feed.
TEST(ListenWorker, CaptionBatchesNeverWaitAndTheSkippedOnesAreCountedOnce) {
  struct Case {
    bool receiver_gone;
    std::size_t batches_waiting;
    bool skip_line;
  };
  for (Case c : {Case{false, 16, true}, Case{true, 0, false}}) {
    LogCapture::active();
    LogCapture::clear();
    Session s(0, false, [](std::uint64_t) { return true; });
    auto [sender, receiver] = make_channel<std::vector<std::int16_t>>(16);
    s.args.captions = CaptionFeed{.sender = std::move(sender)};
    if (c.receiver_gone) receiver.release();
    s.feed(1000);  // 31 batches: the 2048-sample blocks make batches of 8192
    // Of the 31 batches 16 fit the channel, which is not drained during the run, and 15 are
    // skipped under a single log line. With no cutoff and constant speech, the stop flag is what
    // ends the session.
    s.stop_after(1000);
    s.run();
    s.args.captions.reset();  // the test's own copy of the sender
    std::size_t waiting = 0;
    if (!c.receiver_gone) {
      for (auto r = receiver.try_recv(); r.status == RecvStatus::received; r = receiver.try_recv()) {
        EXPECT_GE(r.value->size(), caption_batch_samples);
        ++waiting;
      }
      EXPECT_EQ(receiver.try_recv().status, RecvStatus::disconnected);  // the feed ended with listening
    }
    EXPECT_EQ(waiting, c.batches_waiting);
    const auto lines = LogCapture::taken();
    const auto skipped = std::ranges::count_if(
        lines, [](const std::string& l) { return l.find("audio batches skipped while the preview was busy") != std::string::npos; });
    EXPECT_EQ(skipped, c.skip_line ? 1 : 0);
    auto cuts = s.cuts();
    take_all(cuts);
  }
}

TEST(ListenWorker, SilenceAfterSpeechEndsTheSessionAtTheCutoffFrame) {
  struct Case {
    std::uint32_t silence_ms;
    bool live;
    std::uint64_t silent_frames;
    state::AppState target;
  };
  // A cutoff counts whole 16 ms frames and at least one: 2000 ms is 125, 500 ms is 31.25 and stops
  // at 31, and 10 ms still needs one silent frame. The live session goes to idle, the other two to
  // thinking.
  for (Case c : {Case{2000, false, 125, state::AppState::thinking}, Case{10, false, 1, state::AppState::thinking},
                 Case{500, true, 31, state::AppState::idle}}) {
    Session s(c.silence_ms, c.live, speech_in({{0, 100}}));
    s.feed(1000);
    s.run();
    EXPECT_EQ(s.frames_judged(), 100 + c.silent_frames) << c.silence_ms;
    auto stops = s.auto_stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].target, c.target);
    auto cuts = s.cuts();
    take_all(cuts);
  }
}

TEST(ListenWorker, NoSpeechStopsAfterSixSecondsAndExactZerosShowNoSignalThenStopAfterAMinute) {
  {
    Session s(2000, false, speech_in({}));
    // Low noise rather than zeros, so the limit for missing speech applies: 6000 ms at 16 ms a
    // frame is 375 frames.
    s.feed(1000, 500);
    s.run();
    EXPECT_EQ(s.frames_judged(), 375u);
    EXPECT_EQ(s.args.phase->get(), MicPhase::awaiting);
    EXPECT_EQ(s.auto_stops().size(), 1u);
  }
  {
    Session s(2000, false, speech_in({}));
    // Exact zeros count as no sound at all. Once no_signal is shown, the 375-frame limit no longer
    // applies and the session runs on for 60 seconds.
    s.feed(5000, 0);
    s.run();
    // No signal from the 94th frame (1500 ms of zeros), then 3750 frames of no sound.
    EXPECT_EQ(s.frames_judged(), 93u + 3750u);
    EXPECT_EQ(s.args.phase->get(), MicPhase::no_signal);
    EXPECT_EQ(s.auto_stops().size(), 1u);
  }
}

TEST(ListenWorker, ContinuousListeningNeverStopsOnSilenceNoSpeechOrNoSound) {
  for (std::int16_t value : {std::int16_t{0}, std::int16_t{700}}) {
    Session s(0, false, speech_in({{10, 30}}));
    // 8000 frames are 128 seconds, well past both the six-second and the one-minute limits, which
    // do not apply when silence_ms is 0.
    s.feed(8000, value);
    s.stop_after(8000);
    s.run();
    EXPECT_TRUE(s.neighbours->read([&] { return s.neighbours->auto_stops.empty(); }));
    auto cuts = s.cuts();
    take_all(cuts);
  }
}

TEST(ListenWorker, TrailingSilenceBeyondTwoSecondsAfterSustainedSpeechIsCut) {
  struct Case {
    std::uint64_t speech_frames;
    std::size_t expected;  // samples kept
  };
  // 50 speech frames: sustained from the 8th, so 2 s are kept after frame 50.
  // 7 speech frames: never sustained, nothing is cut (the session stopped on silence).
  for (Case c : {Case{50, 50 * 256 + 32000}, Case{7, (7 + 312) * 256}}) {
    Session s(5000, false, speech_in({{0, c.speech_frames}}));
    s.feed(c.speech_frames + 312);  // 312 frames: the 5000 ms cutoff
    auto recording = s.run();
    EXPECT_EQ(recording.size(), c.expected) << c.speech_frames;
  }
}

TEST(ListenWorker, LiveCutsAChunkAtThe43rdSilentFrameOncePerPause) {
  Session s(0, true, speech_in({{0, 120}, {300, 400}}));
  s.feed(500);
  s.stop_after(500);
  s.run();
  auto cuts = s.cuts();
  ASSERT_GE(cuts.size(), 2u);
  // 43 frames are 688 ms. The cut falls at frame 163, and the 137 silent frames that follow make
  // no second one; they open the next chunk, which runs on to frame 443.
  EXPECT_EQ(cuts[0].samples.size(), (120u + 43u) * 256u);
  EXPECT_EQ(cuts[0].trailing_silence_ms, 43u * 16u);
  EXPECT_EQ(cuts[0].kind, ChunkKind::live);
  EXPECT_EQ(cuts[1].samples.size(), (400u + 43u - 163u) * 256u);
  take_all(cuts);
}

TEST(ListenWorker, PolishedContinuousCommitsASegmentAfterTheQuietCounterReaches218) {
  // A burst of three speech frames in the pause neither confirms a run nor resets the quiet counter.
  Session s(0, false, speech_in({{0, 200}, {300, 303}}));
  s.feed(600);
  s.stop_after(600);
  s.run();
  auto cuts = s.cuts();
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].kind, ChunkKind::polished);
  // Run end at frame 202 adds its three non-speech frames; 218 quiet frames later the boundary commits.
  EXPECT_EQ(cuts[0].samples.size(), (200u + 218u + 3u) * 256u);
  EXPECT_TRUE(s.handshake.claim_stop(1));  // the session was segmented
  take_all(cuts);
}

TEST(ListenWorker, AStopClaimedFirstKeepsThePolishedRecordingWhole) {
  Session s(0, false, speech_in({{0, 200}}));
  // Claimed while nothing has been committed, hence false. From then on the worker may not commit
  // a boundary, though the 400 quiet frames would reach 218.
  EXPECT_FALSE(s.handshake.claim_stop(1));
  s.feed(600);
  s.stop_after(600);
  auto recording = s.run();
  EXPECT_TRUE(s.cuts().empty());
  // The recording is not split, but the trim still applies: 83200 of the 153600 samples remain.
  EXPECT_EQ(recording.size(), 200u * 256u + 32000u);
}

TEST(ListenWorker, APacketCrossingTheCapIsCutToItAndReported) {
  Session s(2000, false, [](std::uint64_t) { return true; });
  // Constant speech keeps the silence cutoff away and the feed runs about 100 frames past the cap,
  // so the cap ends the session.
  s.feed(polished_session_cap / 256 + 100);
  auto recording = s.run();
  EXPECT_EQ(recording.size(), polished_session_cap);
  auto rows = s.neighbours->read([&] { return s.neighbours->queued; });
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].sentence, "Recording reached this mode's 10-minute limit and stopped there.");
  EXPECT_EQ(s.auto_stops().size(), 1u);
}

TEST(ListenWorker, TheLongDictationHoldWaitsTwentySecondsAfterAMinuteOfSpeech) {
  Session s(2000, false, speech_in({{0, 3750}}));
  s.args.long_dictation_hold = true;
  s.feed(3750 + 2000);
  auto recording = s.run();
  // The pause that ends the session is 1250 frames, or 20 seconds, in place of the 125 frames that
  // silence_ms alone would give.
  EXPECT_EQ(s.frames_judged(), 3750u + 1250u);
  auto stops = s.auto_stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].trailing_ms, 2000u);  // the kept silence after the trim: 2 s
  auto cuts = s.cuts();
  take_all(cuts);
}

TEST(ListenWorker, ADeadOrLostDeviceEndsTheSessionKeepingWhatWasRecorded) {
  {
    Session s(0, false, speech_in({{0, 50}}));
    // Shortened to keep the test quick. The feed leaves its channel open, so the worker can tell
    // only by the time that passes without a packet.
    s.args.timings.dead_device = 300ms;
    s.feed(100);
    auto recording = s.run();
    // The 50 silent frames are 800 ms, below the two seconds at which trimming starts, so the
    // recording keeps them.
    EXPECT_EQ(recording.size(), 100u * 256u);
    auto rows = s.neighbours->read([&] { return s.neighbours->queued; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentence,
              "The microphone stopped sending audio, so recording ended there. Check that the device is still connected "
              "and that ZidiVar has microphone permission.");
    EXPECT_EQ(s.auto_stops().size(), 1u);
  }
  {
    Session s(0, false, speech_in({{0, 50}}));
    s.args.timings.lost_device_hold = 100ms;
    // Closing the channel after the last packet marks the device as lost, so the phase and the
    // sentence differ from the case above.
    s.feed(100, 1000, true);
    auto recording = s.run();
    EXPECT_EQ(recording.size(), 100u * 256u);
    EXPECT_EQ(s.args.phase->get(), MicPhase::disconnected_typing);
    auto rows = s.neighbours->read([&] { return s.neighbours->queued; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].sentence.starts_with("The microphone stopped responding mid-recording"));
  }
}

TEST(ListenWorker, ACancelRightAfterSpeechSendsNoFinalChunkAndFilesNothing) {
  Session s(0, true, speech_in({{0, 100}}));
  s.args.discard->store(true);
  // Both flags are up before the worker starts; discard is what separates a cancel from an
  // ordinary stop, which keeps the recording.
  s.args.stop->store(true);
  s.feed(100);
  s.run();
  EXPECT_TRUE(s.cuts().empty());
  EXPECT_TRUE(s.neighbours->read([&] { return s.neighbours->queued.empty(); }));
}

TEST(ListenWorker, AMicrophoneThatCannotOpenIsReportedAndTheSessionGoesBackToIdle) {
  zidivar_test::FakeMicrophones mics;
  mics.devices.push_back({"Desk mic", "desk"});
  mics.default_uid = "desk";
  mics.build_error = "device busy";
  Session s(2000, false, speech_in({}));
  s.args.microphones = &mics;
  // run() is bypassed because it hands over a ready stream; OpenMicrophone makes the worker open
  // the device itself and meet build_error, whose text ends up in the sentence.
  auto recording = listen_worker(s.args, OpenMicrophone{});
  EXPECT_TRUE(recording.empty());
  auto rows = s.neighbours->read([&] { return s.neighbours->queued; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sentence,
            "Couldn't open the microphone, so nothing was recorded (device busy). Check the input device in Settings "
            "and that ZidiVar has microphone permission.");
  auto stops = s.auto_stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].target, state::AppState::idle);
}

TEST(QueuedListen, KeptPacketsGoFirstAndACancelDiscardsTheAudio) {
  zidivar_test::FakeMicrophones mics;
  // Mono at 16 kHz, so the 4096 samples pushed below come out as 4096, with no mixing down or
  // resampling.
  mics.devices.push_back({"Desk mic", "desk", zidivar_test::f32_format(16000, 1)});
  mics.default_uid = "desk";
  {
    auto [sender, receiver] = make_channel<QueuedHandOver>(1);
    std::vector<std::int16_t> result;
    // Capture begins before the thread has any ListenArgs; it keeps the packets until the
    // hand-over arrives.
    std::thread t([&, r = std::move(receiver)]() mutable {
      result = queued_listen_thread(std::move(r), std::nullopt, std::chrono::steady_clock::now(), &mics);
    });
    while (!mics.started) std::this_thread::sleep_for(5ms);
    std::vector<float> second(4096, 0.05f);
    mics.callbacks.on_f32(second);
    std::this_thread::sleep_for(100ms);
    // Used only for its args; its own packet channel plays no part. It must outlive the thread,
    // which the join below ensures, because args points at its handshake.
    Session s(2000, false, speech_in({}));
    s.args.stop->store(true);
    QueuedHandOver message{s.args};
    ASSERT_EQ(sender.try_send(message), SendStatus::sent);
    t.join();
    EXPECT_EQ(result.size(), 4096u);  // the kept packet, used although the stop came first
  }
  {
    LogCapture::active();
    LogCapture::clear();
    auto [sender, receiver] = make_channel<QueuedHandOver>(1);
    std::thread t([&, r = std::move(receiver)]() mutable {
      queued_listen_thread(std::move(r), std::nullopt, std::chrono::steady_clock::now(), &mics);
    });
    while (!mics.started) std::this_thread::sleep_for(5ms);
    // Letting go of the sender without a message is what cancels a queued dictation: the thread
    // finds the channel closed.
    sender.release();
    t.join();
    EXPECT_TRUE(LogCapture::contains("audio: queued dictation cancelled before it started — audio discarded"));
  }
}

}  // namespace
}  // namespace zidivar_lib::audio
