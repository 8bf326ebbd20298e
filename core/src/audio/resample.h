#pragma once
// Device samples to the 16 kHz mono 16-bit recording: a windowed-sinc
// resampler that takes fixed blocks of 480 device frames, and the bookkeeping
// that keeps the recording's length exact (the resampler's delay skipped at
// the front, the owed frames flushed at the end, failed blocks counted).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::audio {

inline constexpr std::uint32_t recording_rate = 16000;
inline constexpr std::size_t resampler_block_frames = 480;

// Clamped to −1 … 1, scaled by 32767 and truncated toward zero; NaN is silence.
std::int16_t to_i16(float sample);

struct SincParameters {
  std::size_t sinc_len = 256;
  double f_cutoff = 0;  // relative to the lower of the two Nyquist frequencies
  std::size_t oversampling = 64;
  double max_ratio_change = 1.1;
};

// The filter for one device rate: at least 256 taps, more above 48 kHz, in multiples of 8.
SincParameters sinc_parameters_for(std::uint32_t device_rate);
// The relative cut-off that keeps a Blackman-Harris sinc of `n` taps clear of aliasing.
double sinc_cutoff(std::size_t n);

// One channel, fixed input blocks.
class BlockResampler {
 public:
  virtual ~BlockResampler() = default;
  virtual std::size_t output_delay() const = 0;       // leading output frames that precede the input
  virtual std::size_t max_output_frames() const = 0;  // the most one block can give
  // Answers the number of frames written to the front of `out`.
  virtual std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out) = 0;
};

class SincResampler final : public BlockResampler {
 public:
  SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, const SincParameters& parameters,
                std::size_t block_frames);

  std::size_t output_delay() const override { return delay_; }
  std::size_t max_output_frames() const override { return max_out_; }
  std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out) override;

 private:
  std::uint64_t in_rate_;
  std::uint64_t out_rate_;
  std::size_t taps_;
  std::size_t oversampling_;
  std::size_t block_;
  std::size_t delay_;
  std::size_t max_out_;
  float dot(const float* x, const float* weights) const;
  float blend(const float* x, const float* row, float between) const;

  std::vector<float> table_;      // (oversampling + 1) rows of `taps_` weights
  std::vector<float> kernels_;    // the weights blended for each recurring position, when few
  std::uint64_t phase_step_ = 0;  // 0: blend from the table for every output
  std::vector<float> history_;    // the last 2 × `taps_` inputs, then the block
  std::uint64_t fed_ = 0;         // input frames before the current block
  std::uint64_t next_out_ = 0;    // index of the next output frame
};

// One session's resampling, absent at a device rate of 16 kHz.
struct ResamplerState {
  std::unique_ptr<BlockResampler> resampler;
  double ratio = 1;
  std::vector<float> queue;  // device samples not yet in a block
  std::size_t queue_start = 0;
  std::vector<float> block = std::vector<float>(resampler_block_frames);
  std::vector<float> output;
  std::uint64_t fed = 0;       // device frames fed
  std::uint64_t produced = 0;  // output frames appended to the recording
  std::uint64_t lost = 0;      // output frames of blocks that failed
  std::uint64_t delay_left = 0;
};

std::optional<ResamplerState> make_resampler_state(std::uint32_t device_rate);
ResamplerState make_resampler_state(std::unique_ptr<BlockResampler> resampler, double ratio);

struct BlockResult {
  bool ok = false;
  std::size_t frames = 0;
};
// Runs the block; `label` is "" on the packet path and " tail-flush" at the end.
BlockResult resample_block(ResamplerState& state, std::string_view label);

// Appends the 16 kHz samples of one packet to the recording.
void resample_into_buffer(std::optional<ResamplerState>& state, std::span<const float> samples,
                          std::vector<std::int16_t>& recording);

// At the end of a session: appends what is still owed, so the recording holds
// round(frames fed × ratio) samples less those of failed blocks.
void flush_resampler(ResamplerState& state, std::vector<std::int16_t>& recording);

}  // namespace zidivar_lib::audio
