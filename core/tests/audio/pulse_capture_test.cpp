// The capture path against a real PulseAudio daemon of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/capture.h"
#include "audio/devices.h"
#include "audio/resample.h"
#include "platform/microphone.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"

namespace zidivar_lib::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives each test a fresh daemon, so default sources and modules changed by one can't leak into
// the next. Where no daemon can be started, the tests are skipped and not failed.
class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = zidivar_test::PulseDaemon::start();
    if (!started) GTEST_SKIP() << started.error();
    daemon_ = std::move(*started);
    mics_ = platform::make_pulse_microphones({.server = daemon_->server()});
  }

  // Receives packets, handing each back, until `done` says so or `limit` passes.
  template <class Done>
  std::vector<float> collect(CaptureInput& input, std::chrono::milliseconds limit, Done done) {
    // The predicate sees all samples so far and is asked before each receive. As a receive waits
    // at most 50 ms, a predicate that watches a clock or a flag is asked again even when no
    // packets come. Running out of time returns what was gathered, so callers must check the
    // result themselves.
    std::vector<float> samples;
    const auto until = Clock::now() + zidivar_test::scaled(limit);
    while (Clock::now() < until && !done(samples)) {
      auto r = input.packets.recv_for(50ms);
      // A disconnected channel will bring nothing more, whereas a mere timeout goes round again.
      if (r.status == RecvStatus::disconnected) break;
      if (r.status != RecvStatus::received) continue;
      samples.insert(samples.end(), r.value->begin(), r.value->end());
      // Comes after the copy, because the buffer is moved away here for the capture side to use
      // again.
      give_back(input.returns, std::move(*r.value));
    }
    return samples;
  }

  std::unique_ptr<zidivar_test::PulseDaemon> daemon_;
  // Declared after daemon_, so it is destroyed first and the client is gone before its server.
  std::unique_ptr<platform::Microphones> mics_;
};

TEST_F(PulseCapture, ListsTheMicrophonesButNoMonitorAndFollowsTheDefault) {
  EXPECT_EQ(enumerate_input_devices(*mics_), (std::vector<InputDeviceEntry>{
                                                 {"Virtual Microphone", true, false},
                                                 {"Pipe Microphone", false, false},
                                             }));
  auto format = mics_->input_format("mic");
  ASSERT_TRUE(format) << format.error();
  EXPECT_EQ(format->sample_rate, 48000);
  EXPECT_EQ(format->channels, 2u);
  EXPECT_EQ(sample_type_of(*format), platform::SampleType::i16);

  // Moving the default must move the flag between the two entries and leave their order alone.
  ASSERT_EQ(daemon_->pactl({"set-default-source", "pipemic"}), 0);
  EXPECT_EQ(enumerate_input_devices(*mics_), (std::vector<InputDeviceEntry>{
                                                 {"Virtual Microphone", false, false},
                                                 {"Pipe Microphone", true, false},
                                             }));
  // An output's monitor named as the default is no microphone.
  ASSERT_EQ(daemon_->pactl({"set-default-source", "speaker.monitor"}), 0);
  // Two layers: the outer result says the question was answered, the inner one is empty because no
  // microphone is the default. Having no default is thus not an error here, but choosing a device
  // without a name turns it into one.
  auto none = mics_->default_input();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(choose_input_device(*mics_, std::nullopt).error(), "no default input device");
}

TEST_F(PulseCapture, TellsOfMicrophonesComingAndGoingAndOfANewDefault) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::DeviceChange> seen;
  // The callback uses the mutex, the condition and the list, so the watch is declared after them
  // and destroyed before them.
  auto watch = mics_->watch_devices([&](platform::DeviceChange c) {
    std::lock_guard lock(mutex);
    seen.push_back(c);
    changed.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error();
  // Takes the total number of changes since the watch began, not the number still to come. The
  // predicate also counts changes that arrived before the wait, so none can be missed between a
  // pactl call and its wait.
  auto wait_for = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, zidivar_test::scaled(5s), [&] { return seen.size() >= n; });
  };

  // A new output brings only a monitor: nothing to tell.
  ASSERT_EQ(daemon_->pactl({"load-module", "module-null-sink", "sink_name=second"}), 0);
  ASSERT_EQ(daemon_->pactl({"load-module", "module-null-source", "source_name=extra", "description=Extra"}), 0);
  ASSERT_TRUE(wait_for(1));
  ASSERT_EQ(daemon_->pactl({"set-default-source", "extra"}), 0);
  ASSERT_TRUE(wait_for(2));
  ASSERT_EQ(daemon_->pactl({"unload-module", "module-null-source"}), 0);
  ASSERT_TRUE(wait_for(3));

  std::lock_guard lock(mutex);
  using C = platform::DeviceChange;
  // Compares the first three alone, since more changes may follow the removal of a source that was
  // the default.
  EXPECT_EQ(std::vector<C>(seen.begin(), seen.begin() + 3), (std::vector<C>{C::added, C::default_changed, C::removed}));
}

// A 16-bit stereo WAV file at 48 kHz: `lead` seconds of silence, then `seconds` of a tone.
void write_tone_wav(const std::filesystem::path& path, double hz, double seconds, double lead, double amplitude) {
  const std::uint32_t rate = 48000;
  // With a lead of 0.2 s this is 9600 frames; one second of tone brings the total to 57600.
  const auto lead_frames = static_cast<std::uint32_t>(lead * rate);
  const auto frames = lead_frames + static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> data;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The phase counts from the end of the lead, so the tone starts at zero without a jump.
    double v = i < lead_frames ? 0 : amplitude * std::sin(2 * std::numbers::pi * hz * (i - lead_frames) / rate);
    auto s = static_cast<std::int16_t>(std::lround(v * 32767));
    // Pushed twice, once for the left and once for the right channel.
    data.push_back(s);
    data.push_back(s);
  }
  std::ofstream out(path, std::ios::binary);
  // Numbers go out as they lie in memory, while WAV wants the low byte first, so the header relies
  // on a little-endian host.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(data.size() * 2);
  out.write("RIFF", 4);
  // The size that follows "RIFF" leaves out the first 8 bytes: 4 for "WAVE", 24 for the format
  // chunk and 8 for the data chunk's header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  // Format 1 is plain PCM. The fields after it are channels, frames per second, bytes per second
  // (48000 × 4), bytes per frame and bits per sample, and must agree with one another.
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(data.data()), bytes);
}

TEST_F(PulseCapture, SoundPlayedIntoTheSpeakerArrivesAtTheMicrophoneWithItsLengthAndLevel) {
  const auto wav = daemon_->dir() / "tone.wav";
  write_tone_wav(wav, 1000, 1.0, 0.2, 0.5);

  auto input = open_input_stream(*mics_, "Virtual Microphone");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->sample_rate, 48000u);
  EXPECT_FALSE(input->fallback);

  // Playback starts after the stream is open, so the tone's beginning can't be missed.
  pid_t player = daemon_->start_paplay(wav);
  ASSERT_GT(player, 0);
  std::atomic<bool> played{false};
  // The player is awaited on another thread because this one must keep draining packets; otherwise
  // frames could be dropped and the length come out short.
  std::thread waiter([&] {
    EXPECT_EQ(zidivar_test::PulseDaemon::wait(player), 0);
    played = true;
  });
  auto done_at = std::optional<Clock::time_point>();
  // Collects for 300 ms beyond the player's exit, so that sound still on its way through the
  // daemon is included.
  auto samples = collect(*input, 10s, [&](const std::vector<float>&) {
    if (played && !done_at) done_at = Clock::now();
    return done_at && Clock::now() - *done_at > 300ms;
  });
  waiter.join();
  EXPECT_EQ(input->status->failure_cell(), StreamFailure::running);
  EXPECT_EQ(input->status->dropped_frames.load(), 0u);

  // The recording the listen worker would make of it: 16 kHz, 16-bit.
  auto resampler = make_resampler_state(input->sample_rate);
  std::vector<std::int16_t> recording;
  resample_into_buffer(resampler, samples, recording);
  flush_resampler(*resampler, recording);

  // 3000 is about 9% of full scale: well above silence, well below the tone's peak of about 16384.
  auto first = std::ranges::find_if(recording, [](std::int16_t s) { return std::abs(s) > 3000; });
  auto last =
      std::ranges::find_if(recording.rbegin(), recording.rend(), [](std::int16_t s) { return std::abs(s) > 3000; });
  ASSERT_NE(first, recording.end()) << "no sound captured in " << recording.size() << " samples";
  const auto start = static_cast<std::size_t>(first - recording.begin());
  // One past the last loud sample: a reverse iterator still at rbegin() gives the whole size. So
  // end - start is a length, and 40 samples of tolerance are 2.5 ms.
  const auto end = static_cast<std::size_t>(recording.rend() - last);
  EXPECT_NEAR(static_cast<double>(end - start), 16000.0, 40.0);  // one second, to a few ms

  double sum = 0;
  // Leaves out 800 samples (50 ms) at either end, where the tone's edges would disturb the level;
  // the divisor below takes off the same 1600. A sine of amplitude 0.5 has an RMS of about 0.354.
  for (std::size_t i = start + 800; i < end - 800; ++i) sum += static_cast<double>(recording[i]) * recording[i];
  const double level = std::sqrt(sum / static_cast<double>(end - start - 1600)) / 32767;
  EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(PulseCapture, SamplesWrittenIntoThePipeMicrophoneArriveBitForBit) {
  std::vector<std::int16_t> written(16000);
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Never zero, so written samples can be told from the silence around them. For example, i = 5
    // gives 39595 % 32767 + 1 = 6829, and i = 4 gives -31677.
    const int magnitude = 1 + static_cast<int>((i * 7919) % 32767);
    written[i] = static_cast<std::int16_t>(i % 2 ? magnitude : -magnitude);
  }
  // The formula can't reach -32768. Divided by 32767 it lands just below -1, and must arrive
  // unclamped.
  written[100] = -32768;
  written[101] = 32767;

  auto input = open_input_stream(*mics_, "Pipe Microphone");
  ASSERT_TRUE(input) << input.error();
  ASSERT_EQ(input->sample_rate, 16000u);

  // Opening and writing a pipe can block until the other side reads, so this happens apart from
  // the thread that collects.
  std::thread writer([&] {
    int fd = ::open(daemon_->pipe().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char* bytes = reinterpret_cast<const char*>(written.data());
    std::size_t left = written.size() * 2;
    while (left > 0) {
      // A write may take part of the bytes, so the loop moves on by what was accepted.
      ssize_t n = ::write(fd, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto samples = collect(*input, 10s, [&](const std::vector<float>& got) {
    // Counting non-zero samples works because none of the written ones is zero; silence before,
    // between or after them doesn't count.
    auto nonzero = std::ranges::count_if(got, [](float s) { return s != 0.0f; });
    return static_cast<std::size_t>(nonzero) >= written.size();
  });
  writer.join();

  auto first = std::ranges::find_if(samples, [](float s) { return s != 0.0f; });
  // Checked before indexing. The comparison then wants one unbroken run, so silence slipped into
  // the middle would fail it.
  ASSERT_GE(static_cast<std::size_t>(samples.end() - first), written.size());
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(first[static_cast<std::ptrdiff_t>(i)], static_cast<float>(written[i]) / 32767.0f) << "sample " << i;
}

TEST_F(PulseCapture, AMicrophoneThatGoesAwayMidRecordingIsReportedAsGone) {
  // The inner quotes keep the two-word description together when the module's arguments are
  // parsed.
  ASSERT_EQ(daemon_->pactl({"load-module", "module-null-source", "source_name=usb", "description=\"USB Headset\""}), 0);
  auto input = open_input_stream(*mics_, "USB Headset");
  ASSERT_TRUE(input) << input.error();
  ASSERT_FALSE(input->fallback);
  // A first packet proves that the recording is under way before its source is taken out.
  auto first = collect(*input, 5s, [](const std::vector<float>& s) { return !s.empty(); });
  ASSERT_FALSE(first.empty());

  ASSERT_EQ(daemon_->pactl({"unload-module", "module-null-source"}), 0);
  const auto until = Clock::now() + zidivar_test::scaled(zidivar_test::generous());
  while (input->status->failure_cell() == StreamFailure::running && Clock::now() < until) {
    // The predicate never says done, so this drains packets for a short spell between looks at the
    // status.
    collect(*input, 50ms, [](const std::vector<float>&) { return false; });
  }
  EXPECT_EQ(input->status->failure_cell(), StreamFailure::device_gone);

  // The next opening falls back to the default and says so.
  auto again = open_input_stream(*mics_, "USB Headset");
  ASSERT_TRUE(again) << again.error();
  // The pair holds the microphone asked for, then the one used instead.
  EXPECT_EQ(again->fallback, (MicFallback{"USB Headset", "Virtual Microphone"}));
}

// Needs no daemon, so it is a plain test outside the fixture. The socket path lies in a new, empty
// directory, where no server can be listening.
TEST(PulseUnreachable, NoSoundServerMeansNoDevicesAndAnOpeningThatSaysWhy) {
  zidivar_test::TempDir dir;
  auto mics = platform::make_pulse_microphones({.server = "unix:" + (dir.path() / "none").string()});
  EXPECT_TRUE(enumerate_input_devices(*mics).empty());
  auto input = open_input_stream(*mics, std::nullopt);
  ASSERT_FALSE(input);
  EXPECT_NE(input.error().find("PulseAudio or PipeWire is not running"), std::string::npos) << input.error();
}

}  // namespace
}  // namespace zidivar_lib::audio
