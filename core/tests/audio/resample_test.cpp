/*
 * Checks the way from device samples to the 16 kHz, 16-bit recording: number conversion, filter
 * size, and the streaming resampler with its final flush. Most tests go through record(), which
 * cuts a signal into packets, feeds them to one state and flushes at the end. The state carries
 * leftover frames and the filter's delay from packet to packet, so the packets must go in order
 * and the flush must come last. A fake resampler that fails on request shows how lost blocks enter
 * the count.
 */
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zidivar_lib::audio {
namespace {

std::vector<float> tone(double hz, double rate, std::size_t frames, float amplitude = 0.5f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// Feeds `input` in packets of `packet` frames, then flushes.
std::vector<std::int16_t> record(std::uint32_t rate, const std::vector<float>& input, std::size_t packet) {
  // Empty at 16 kHz, where samples are converted without a filter; that is why the flush below is
  // conditional.
  auto state = make_resampler_state(rate);
  std::vector<std::int16_t> recording;
  for (std::size_t at = 0; at < input.size(); at += packet) {
    // The last packet may be short: 5000 frames in packets of 1024 end with one of 904.
    const std::size_t n = std::min(packet, input.size() - at);
    resample_into_buffer(state, std::span<const float>(input).subspan(at, n), recording);
  }
  if (state) flush_resampler(*state, recording);
  return recording;
}

double rms(std::span<const std::int16_t> s) {
  double sum = 0;
  for (std::int16_t v : s) sum += static_cast<double>(v) * v;
  // Needs at least one sample, as the sum is divided by the count. The result is a fraction of
  // full scale.
  return std::sqrt(sum / static_cast<double>(s.size())) / 32767.0;
}

// Truncation shows at 0.5: 16383.5 becomes 16383, and -16383 on the negative side. NaN becomes
// silence.
TEST(SampleConversion, ClampsScalesAndTruncatesTowardZero) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.5f, 32767},   {1.0f, 32767}, {-1.0f, -32767}, {-7.0f, -32767},    {0.0f, 0},         {0.5f, 16383},
      {-0.5f, -16383}, {1e-5f, 0},    {-1e-5f, 0},     {std::nanf(""), 0}, {INFINITY, 32767},
  };
  for (auto [in, out] : cases) EXPECT_EQ(to_i16(in), out) << in;
}

TEST(SincFilter, TheFilterGrowsWithTheDeviceRateInStepsOfEightTaps) {
  // Above 48 kHz the length is 256 × rate / 48000, rounded up to a multiple of eight: 88200 gives
  // 470.4, so 472. Lower rates keep 256.
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {8000, 256}, {44100, 256}, {48000, 256}, {88200, 472}, {96000, 512}, {192000, 1024},
  };
  for (auto [rate, taps] : cases) EXPECT_EQ(sinc_parameters_for(rate).sinc_len, taps) << rate;
  EXPECT_NEAR(sinc_cutoff(256), 0.947055, 1e-6);
  // Going down from 48 to 16 kHz, the cutoff shrinks by the same factor of three.
  EXPECT_NEAR(sinc_parameters_for(48000).f_cutoff, sinc_cutoff(256) / 3, 1e-12);
  EXPECT_NEAR(sinc_parameters_for(8000).f_cutoff, sinc_cutoff(256), 1e-12);  // upsampling keeps it
}

TEST(Resampling, At16kHzSamplesPassStraightThrough) {
  EXPECT_FALSE(make_resampler_state(16000));
  const std::vector<float> in = {0.0f, 0.25f, -1.0f, 1.5f};
  // A packet size of 3 splits the four samples; 0.25 × 32767 = 8191.75 is truncated to 8191.
  EXPECT_EQ(record(16000, in, 3), (std::vector<std::int16_t>{0, 8191, -32767, 32767}));
}

TEST(Resampling, TheRecordingHoldsRoundFramesFedTimesTheRatio) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t packet;
  };
  const Case cases[] = {
      {48000, 4800, 480},   {48000, 5000, 1024}, {48000, 479, 479},    {48000, 48000, 4096},
      {44100, 44100, 4410}, {44100, 1234, 333},  {44100, 100, 100},    {96000, 96001, 8192},
      {8000, 8000, 2048},   {22050, 22050, 512}, {44099, 44099, 1000},  // no recurring positions worth a table: blended
                                                                        // per output
  };
  for (const Case& c : cases) {
    const auto got = record(c.rate, tone(440, c.rate, c.frames), c.packet).size();
    // For example, 1234 frames at 44.1 kHz give 447.7, so 448 samples, however the packets were
    // cut.
    const auto want = static_cast<std::size_t>(std::llround(static_cast<double>(c.frames) * 16000.0 / c.rate));
    EXPECT_EQ(got, want) << c.rate << " Hz, " << c.frames << " frames";
  }
}

TEST(Resampling, At48kHzEachBlockGives160FramesAndTheDelayIsSkippedOnce) {
  auto state = make_resampler_state(48000);
  ASSERT_TRUE(state);
  const std::size_t delay = state->resampler->output_delay();
  EXPECT_EQ(delay, 43u);  // half the 256 taps at a third of the rate, rounded up
  std::vector<std::int16_t> recording;
  const auto in = tone(440, 48000, 480);
  resample_into_buffer(state, in, recording);
  // 160 - 43 = 117 samples. The second block adds a full 160, and the flush brings the 43 still
  // owed, for 320.
  EXPECT_EQ(recording.size(), 160 - delay);
  resample_into_buffer(state, in, recording);
  EXPECT_EQ(recording.size(), 320 - delay);
  flush_resampler(*state, recording);
  EXPECT_EQ(recording.size(), 320u);
}

TEST(Resampling, ToneInThePassBandKeepsItsLevelAndPlace) {
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 8000u, 44099u}) {
    const auto in = tone(1000, rate, rate);  // one second of a 1 kHz tone at half scale
    const auto out = record(rate, in, 1024);
    // Must stop here on a mismatch, because the span and the loop below read up to sample 14000.
    ASSERT_EQ(out.size(), 16000u) << rate;
    // Away from the edges, the output is the same tone sampled at 16 kHz.
    const std::span<const std::int16_t> middle(out.data() + 2000, 12000);
    EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.005) << rate;
    double err = 0;
    for (std::size_t i = 2000; i < 14000; ++i) {
      const double want = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000.0);
      // The tone is steep enough that a shift of one whole sample would give an error near 0.195,
      // about ten times the limit.
      err = std::max(err, std::abs(out[i] / 32767.0 - want));
    }
    EXPECT_LT(err, 0.02) << rate;  // at most a fraction of a sample of delay left
  }
}

TEST(Resampling, ToneAbove8kHzIsFilteredOutBeforeItCanAlias) {
  for (double hz : {9000.0, 10000.0, 15000.0, 20000.0}) {
    const auto out = record(48000, tone(hz, 48000, 48000, 0.9f), 1024);
    const std::span<const std::int16_t> middle(out.data() + 2000, 12000);
    // A 9 kHz tone would otherwise fold back to 7 kHz at the 16 kHz rate. The limit is about 21
    // steps of a 16-bit sample.
    EXPECT_LT(rms(middle), 0.9 / std::sqrt(2.0) * 1e-3) << hz;  // at least 60 dB down
  }
}

// Fails the blocks it is told to, so their output counts as lost.
class FlakyResampler : public BlockResampler {
 public:
  explicit FlakyResampler(std::vector<bool> fails) : fails_(std::move(fails)) {}
  std::size_t output_delay() const override { return 5; }
  std::size_t max_output_frames() const override { return 200; }
  std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out) override {
    // One flag per call, in order; calls past the end of the list succeed.
    const bool fail = call_ < fails_.size() && fails_[call_];
    ++call_;
    if (fail) return std::unexpected(std::string("broken"));
    // Takes every third sample, reading as far as in[477], so a block must hold at least 478
    // frames.
    for (std::size_t i = 0; i < 160; ++i) out[i] = in[i * 3];
    return 160;
  }

 private:
  std::vector<bool> fails_;
  std::size_t call_ = 0;
};

TEST(Resampling, AFailedBlockIsCountedLostAndNotOwedByTheFlush) {
  std::optional<ResamplerState> state =
      make_resampler_state(std::make_unique<FlakyResampler>(std::vector<bool>{false, true}), 1.0 / 3);
  std::vector<std::int16_t> recording;
  const std::vector<float> in(1500, 0.5f);
  resample_into_buffer(state, in, recording);  // three blocks, the second fails; 60 frames wait
  EXPECT_EQ(state->lost, 160u);
  // The first block loses its 5 delay samples, the second is lost whole, the third counts in full.
  EXPECT_EQ(recording.size(), 155u + 160u);
  flush_resampler(*state, recording);
  // 1500 frames make 500 samples, less the 160 lost. The flush adds the missing 25 and doesn't try
  // to make up the failed block.
  EXPECT_EQ(recording.size(), 500u - 160u);
  EXPECT_EQ(state->produced, 340u);

  // A flush whose block fails stops there.
  std::optional<ResamplerState> broken =
      make_resampler_state(std::make_unique<FlakyResampler>(std::vector<bool>{false, true}), 1.0 / 3);
  std::vector<std::int16_t> short_recording;
  // 480 of the 600 frames fill one block; the other 120 wait for the flush, whose first block is
  // the failing second call.
  resample_into_buffer(broken, std::vector<float>(600, 0.5f), short_recording);
  flush_resampler(*broken, short_recording);
  EXPECT_EQ(short_recording.size(), 155u);
}

}  // namespace
}  // namespace zidivar_lib::audio
