/*
 * Turns device samples into 16-bit recording samples through a table-driven sinc filter.
 * resample_into_buffer queues a packet, cuts whole blocks from the queue, has SincResampler filter
 * them and appends the result through keep_output, which first drops the filter's delay.
 * flush_resampler must come last: it pads the remainder with silence and pushes out the frames the
 * delay held back. The fed, produced and lost counts in ResamplerState tell it how many frames are
 * still owed. Without a state the samples are only converted.
 */
#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";
// Bounds the flush, so a resampler that gives no frames can't keep it looping.
constexpr int flush_rounds = 8;
// Limits the size of kernels_. From 44100 to 16000 Hz there are 160 phases; from 44101 Hz there
// would be 16000, so those outputs blend from table_ instead.
constexpr std::uint64_t max_phases = 4096;

double blackman_harris(double u) {  // u in 0 … 1 across the window
  using std::numbers::pi;
  return 0.35875 - 0.48829 * std::cos(2 * pi * u) + 0.14128 * std::cos(4 * pi * u) - 0.01168 * std::cos(6 * pi * u);
}

double sinc(double x) {
  // The limit at zero, where the division below would give NaN.
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

// Eight running sums, so the loop vectorises and the adds need not wait on each other.
float SincResampler::dot(const float* x, const float* w) const {
  float acc[8] = {};
  // Steps by 8 with no remainder loop, so taps_ must be a multiple of 8; the constructor rounds it
  // up.
  for (std::size_t j = 0; j < taps_; j += 8)
    for (std::size_t l = 0; l < 8; ++l) acc[l] += x[j + l] * w[j + l];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Between the table rows `t0` and the next one.
float SincResampler::blend(const float* x, const float* t0, float between) const {
  // Reads two rows, so `t0` may not be the last row of table_. Blending the two sums equals
  // blending the weights first.
  const float s0 = dot(x, t0);
  const float s1 = dot(x, t0 + taps_);
  return s0 + (s1 - s0) * between;
}

namespace {

void append_converted(std::span<const float> samples, std::vector<std::int16_t>& recording) {
  for (float s : samples) recording.push_back(to_i16(s));
}

}  // namespace

std::int16_t to_i16(float sample) {
  // clamp would let NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  // For example 0.5 gives 16383.5 and is stored as 16383; −1 gives −32767, so −32768 doesn't
  // occur.
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

double sinc_cutoff(std::size_t n) {
  const double x = static_cast<double>(n);
  // Longer filters fall off more steeply and may cut closer to 1: 256 taps give about 0.947.
  return 1.0 / (1.0 + 13.745203 / x + 121.73533 / (x * x) + 5964.163 / (x * x * x));
}

SincParameters sinc_parameters_for(std::uint32_t device_rate) {
  SincParameters p;
  // Rounded up: 96000 Hz gives 512 taps, while 44100 Hz gives 236 and is raised to 256 below.
  const std::size_t scaled = (256ull * device_rate + 47'999) / 48'000;
  p.sinc_len = round_up(std::max<std::size_t>(256, scaled), 8);
  const double ratio = static_cast<double>(recording_rate) / device_rate;
  // When the rate goes down, the cut-off must follow the output's lower Nyquist frequency: from
  // 48000 Hz it is 0.947 / 3, about 0.316 of the input's.
  p.f_cutoff = sinc_cutoff(p.sinc_len) * (ratio < 1 ? ratio : 1.0);
  return p;
}

SincResampler::SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, const SincParameters& parameters,
                             std::size_t block_frames)
    : in_rate_(in_rate),
      out_rate_(out_rate),
      taps_(round_up(std::max<std::size_t>(parameters.sinc_len, 8), 8)),
      oversampling_(std::max<std::size_t>(parameters.oversampling, 1)),
      block_(block_frames),
      history_(2 * taps_ + block_frames, 0.0f) {
  // The delay is a whole number of output frames, at least half the filter:
  // output m then stands exactly at input position (m − delay)·in/out, and
  // every tap it needs has arrived by the block its position falls in.
  delay_ = static_cast<std::size_t>((taps_ / 2 * out_rate_ + in_rate_ - 1) / in_rate_);
  // At 48000 Hz a block of 480 gives 160 frames; with the default change of 1.1 the room is 176 +
  // 2 = 178. process writes at most block·out/in rounded up, so this is enough.
  const double most = static_cast<double>(block_) * out_rate_ / in_rate_ * std::max(parameters.max_ratio_change, 1.0);
  max_out_ = static_cast<std::size_t>(std::ceil(most)) + 2;

  // Row k holds the weights for a fractional position of k / oversampling;
  // each row sums to one, so a constant input passes unchanged.
  const double fc = parameters.f_cutoff;
  const double half = static_cast<double>(taps_) / 2;
  // One row more than `oversampling`, so that blending from the last position before the next
  // input frame still finds a following row.
  table_.resize((oversampling_ + 1) * taps_);
  for (std::size_t k = 0; k <= oversampling_; ++k) {
    const double frac = static_cast<double>(k) / oversampling_;
    std::vector<double> row(taps_);
    double sum = 0;
    for (std::size_t j = 0; j < taps_; ++j) {
      // At `frac` 0 the distance is zero for tap half − 1, which process lines up with the whole
      // part of the position. Change this offset and the `first` index there together.
      const double d = static_cast<double>(j) - half + 1 - frac;  // distance from the position, in input frames
      const double w = blackman_harris((d + half) / static_cast<double>(taps_));
      row[j] = fc * sinc(fc * d) * w;
      sum += row[j];
    }
    for (std::size_t j = 0; j < taps_; ++j) table_[k * taps_ + j] = static_cast<float>(row[j] / sum);
  }

  // With the ratio fixed, the fractional positions repeat every out/gcd
  // outputs; for the usual rates the weights for each are blended once here,
  // so each output costs one pass over the taps instead of two.
  const std::uint64_t step = std::gcd(in_rate_, out_rate_);
  const std::uint64_t phases = out_rate_ / step;
  if (phases <= max_phases) {
    phase_step_ = step;
    kernels_.resize(phases * taps_);
    for (std::uint64_t p = 0; p < phases; ++p) {
      // For phase 3 at 44100 Hz with 64 rows per frame, `sub` is 3·100·64 = 19200: row 1, and 0.2
      // of the way to row 2.
      const std::uint64_t sub = p * step * oversampling_;
      const std::size_t row = static_cast<std::size_t>(sub / out_rate_);
      const double between = static_cast<double>(sub % out_rate_) / static_cast<double>(out_rate_);
      for (std::size_t j = 0; j < taps_; ++j) {
        const double t0 = table_[row * taps_ + j];
        const double t1 = row < oversampling_ ? table_[(row + 1) * taps_ + j] : t0;
        kernels_[p * taps_ + j] = static_cast<float>(t0 + (t1 - t0) * between);
      }
    }
  }
}

std::expected<std::size_t, std::string> SincResampler::process(std::span<const float> in, std::span<float> out) {
  // history_ has room for exactly one block. Both refusals come before anything is changed, so a
  // refused block leaves the filter's position as it was.
  if (in.size() != block_) return std::unexpected(fmt::format("expected {} input frames, got {}", block_, in.size()));
  const std::uint64_t end = fed_ + block_;
  // The outputs whose undelayed position m·in/out falls in this block.
  const std::uint64_t last = (end * out_rate_ + in_rate_ - 1) / in_rate_;
  // Varies from block to block when the rates don't divide evenly: at 44100 Hz the first block
  // gives 175 frames and the second 174.
  const std::size_t count = static_cast<std::size_t>(last - next_out_);
  if (out.size() < count)
    return std::unexpected(fmt::format("output room for {} frames, {} needed", out.size(), count));

  const std::size_t history = 2 * taps_;
  std::copy(in.begin(), in.end(), history_.begin() + static_cast<std::ptrdiff_t>(history));
  const auto in_rate = static_cast<std::int64_t>(in_rate_);
  const auto out_rate = static_cast<std::int64_t>(out_rate_);
  const auto half = static_cast<std::int64_t>(taps_ / 2);
  for (std::size_t o = 0; o < count; ++o, ++next_out_) {
    // Signed, because the first `delay_` outputs lie before the input and would wrap as unsigned.
    // They reach back into the zeros history_ starts with.
    const std::int64_t position = (static_cast<std::int64_t>(next_out_) - static_cast<std::int64_t>(delay_)) * in_rate;
    std::int64_t whole = position / out_rate;
    // Division truncates toward zero, which would leave a negative fraction. At 44100 Hz output 0
    // stands at −2072700 / 16000: −129 becomes −130, and the fraction is 7300, phase 73.
    if (position % out_rate < 0) --whole;                       // toward minus infinity
    const std::int64_t fraction = position - whole * out_rate;  // in 1/out_rate of an input frame
    // The first tap, as an index into the history.
    const std::int64_t first = whole - half + 1 - static_cast<std::int64_t>(fed_) + static_cast<std::int64_t>(history);
    const float* x = history_.data() + first;
    if (phase_step_ != 0) {
      out[o] = dot(x, kernels_.data() + static_cast<std::size_t>(fraction) / phase_step_ * taps_);
      continue;
    }
    const std::int64_t sub = fraction * static_cast<std::int64_t>(oversampling_);
    const float* row = table_.data() + static_cast<std::size_t>(sub / out_rate) * taps_;
    out[o] = blend(x, row, static_cast<float>(sub % out_rate) / static_cast<float>(out_rate));
  }
  // Keeps the newest 2 × taps_ inputs for the next block. fed_ moves only now, since the index of
  // the first tap above counts from the start of this block.
  std::copy(history_.end() - static_cast<std::ptrdiff_t>(history), history_.end(), history_.begin());
  fed_ = end;
  return count;
}

ResamplerState make_resampler_state(std::unique_ptr<BlockResampler> resampler, double ratio) {
  ResamplerState state;
  state.ratio = ratio;
  // The delay and the output size are read before the move below empties the pointer.
  state.delay_left = resampler->output_delay();
  state.output.resize(resampler->max_output_frames());
  state.resampler = std::move(resampler);
  return state;
}

std::optional<ResamplerState> make_resampler_state(std::uint32_t device_rate) {
  if (device_rate == recording_rate || device_rate == 0) return std::nullopt;
  auto resampler = std::make_unique<SincResampler>(device_rate, recording_rate, sinc_parameters_for(device_rate),
                                                   resampler_block_frames);
  return make_resampler_state(std::move(resampler), static_cast<double>(recording_rate) / device_rate);
}

BlockResult resample_block(ResamplerState& state, std::string_view label) {
  if (!state.resampler) return {};
  auto done = state.resampler->process(state.block, state.output);
  if (!done) {
    log::warn(target, "audio: resampler{} error: {}", label, done.error());
    return {};
  }
  return {true, *done};
}

namespace {

// Appends at most `limit` converted frames of the last block, after the delay.
std::uint64_t keep_output(ResamplerState& state, std::size_t frames, std::uint64_t limit,
                          std::vector<std::int16_t>& recording) {
  // The delay may span more than one block, so what is left of it carries over. At 48000 Hz it is
  // 43 frames: the first block of 160 keeps 117.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(state.delay_left, frames));
  state.delay_left -= skip;
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(frames - skip, limit));
  append_converted(std::span<const float>(state.output).subspan(skip, kept), recording);
  state.produced += kept;
  return kept;
}

}  // namespace

void resample_into_buffer(std::optional<ResamplerState>& state, std::span<const float> samples,
                          std::vector<std::int16_t>& recording) {
  if (!state) {
    append_converted(samples, recording);
    return;
  }
  ResamplerState& s = *state;
  s.queue.insert(s.queue.end(), samples.begin(), samples.end());
  s.fed += samples.size();
  while (s.queue.size() - s.queue_start >= resampler_block_frames) {
    auto from = s.queue.begin() + static_cast<std::ptrdiff_t>(s.queue_start);
    std::copy(from, from + resampler_block_frames, s.block.begin());
    // Only the start index moves here; the used samples are erased once after the loop, not for
    // each block.
    s.queue_start += resampler_block_frames;
    BlockResult r = resample_block(s, "");
    if (!r.ok) {
      // The block is used up all the same. Its nominal length, 174 frames at 44100 Hz, is counted
      // so the flush doesn't fill the gap with silence.
      s.lost += static_cast<std::uint64_t>(std::llround(resampler_block_frames * s.ratio));
      continue;
    }
    keep_output(s, r.frames, r.frames, recording);
  }
  s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.queue_start));
  s.queue_start = 0;
}

void flush_resampler(ResamplerState& state, std::vector<std::int16_t>& recording) {
  const auto expected = static_cast<std::uint64_t>(std::llround(static_cast<double>(state.fed) * state.ratio));
  // The comparison guards the unsigned subtraction against wrapping. After a single block at 48000
  // Hz, 160 frames are expected and 117 produced, so 43 are owed.
  std::uint64_t owed = expected > state.produced + state.lost ? expected - state.produced - state.lost : 0;
  for (int round = 0; owed > 0 && round < flush_rounds; ++round) {
    // The first round takes the remainder that resample_into_buffer left, less than one block;
    // later rounds are pure silence.
    const std::size_t have = std::min(state.queue.size() - state.queue_start, resampler_block_frames);
    auto from = state.queue.begin() + static_cast<std::ptrdiff_t>(state.queue_start);
    std::copy(from, from + static_cast<std::ptrdiff_t>(have), state.block.begin());
    std::fill(state.block.begin() + static_cast<std::ptrdiff_t>(have), state.block.end(), 0.0f);
    state.queue.clear();
    state.queue_start = 0;
    BlockResult r = resample_block(state, " tail-flush");
    if (!r.ok) break;
    // `owed` is also the limit, so no padding lands past the expected end and the subtraction
    // can't go below zero.
    owed -= keep_output(state, r.frames, owed, recording);
  }
}

}  // namespace zidivar_lib::audio
