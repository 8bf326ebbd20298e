// The recording's resampler against libsoxr: the cost of one second of device
// audio (built fresh, fed in packets, flushed, as a session does) and the
// quality of what comes out at 16 kHz: the noise and distortion on a 1 kHz
// tone, the gain at 7 kHz near the pass band's edge, and what is left of a
// 10 kHz tone that must not alias.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/resample.h"

#ifdef ZIDIVAR_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

using zidivar_lib::audio::flush_resampler;
using zidivar_lib::audio::make_resampler_state;
using zidivar_lib::audio::resample_into_buffer;

// Both ours and soxr take their input in packets of this size, so the two timings carry the same
// number of calls per second of audio.
constexpr std::size_t packet_frames = 1024;

std::vector<float> tone(double hz, double rate, std::size_t frames, double amplitude) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// Every packet goes through one state and one recording buffer, so the filter's history carries
// across packet borders. The last packet may be short: 44100 frames make 43 full packets and one
// of 68. The state can be empty, hence the test before the flush.
std::vector<float> ours(std::uint32_t rate, const std::vector<float>& in) {
  auto state = make_resampler_state(rate);
  std::vector<std::int16_t> recording;
  for (std::size_t at = 0; at < in.size(); at += packet_frames) {
    const std::size_t n = std::min(packet_frames, in.size() - at);
    resample_into_buffer(state, std::span<const float>(in).subspan(at, n), recording);
  }
  if (state) flush_resampler(*state, recording);
  std::vector<float> out(recording.size());
  // Full scale, 32767, becomes 1.0. This conversion is part of the time BM_SincResampler measures.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = recording[i] / 32767.0f;
  return out;
}

// The resampler's own float output, before the recording's 16-bit rounding,
// so its quality can be set beside libsoxr's.
std::vector<float> ours_float(std::uint32_t rate, const std::vector<float>& in) {
  using zidivar_lib::audio::resampler_block_frames;
  zidivar_lib::audio::SincResampler r(rate, 16000, zidivar_lib::audio::sinc_parameters_for(rate),
                                      resampler_block_frames);
  std::vector<float> padded = in;
  // Rounds up to whole blocks with more than one and at most two blocks of silence at the end,
  // which push out the tail the filter still holds.
  padded.resize((in.size() / resampler_block_frames + 2) * resampler_block_frames, 0.0f);
  std::vector<float> out, block(r.max_output_frames());
  for (std::size_t at = 0; at < padded.size(); at += resampler_block_frames) {
    auto n = r.process(std::span<const float>(padded).subspan(at, resampler_block_frames), block);
    // Only the first *n samples of block belong to this call; what follows is left from earlier
    // ones.
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // The filter's delay comes off the front, then the length is cut to the input's duration: 44100
  // frames at 44100 Hz give 16000 samples.
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.output_delay()));
  out.resize(in.size() * 16000 / rate);
  return out;
}

#ifdef ZIDIVAR_HAVE_SOXR
std::vector<float> soxr(std::uint32_t rate, const std::vector<float>& in, unsigned long quality) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(rate, 16000, 1, &error, &io, &q, nullptr);
  std::vector<float> out(in.size() * 16000 / rate + 64);
  std::size_t produced = 0;
  for (std::size_t at = 0; at <= in.size(); at += packet_frames) {
    const bool last = at >= in.size();
    const std::size_t n = last ? 0 : std::min(packet_frames, in.size() - at);
    std::size_t idone = 0, odone = 0;
    soxr_process(s, last ? nullptr : in.data() + at, n, &idone, out.data() + produced, out.size() - produced, &odone);
    produced += odone;
  }
  soxr_delete(s);
  out.resize(produced);
  return out;
}
#endif

// The level of a tone of `hz` in `y` and of everything else, from a least-squares fit.
struct Fit {
  // Both powers are sums over the fitted window, not means: their ratio can be used as it is, but
  // a gain must first be divided by the sample count.
  double tone_power = 0;
  double rest_power = 0;
};
// Fits a*sin + b*cos at `hz`, so the tone's phase does not matter. An eighth is left out at each
// end, where the filter starts and stops: 16000 samples are fitted from 2000 to 14000. The samples
// must be at 16 kHz, and an empty window would make the determinant zero.
Fit fit_tone(const std::vector<float>& y, double hz) {
  const std::size_t from = y.size() / 8, to = y.size() - y.size() / 8;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t k = from; k < to; ++k) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(k) / 16000;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, ys += y[k] * s, yc += y[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  Fit f;
  for (std::size_t k = from; k < to; ++k) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(k) / 16000;
    const double fitted = a * std::sin(w) + b * std::cos(w);
    f.tone_power += fitted * fitted;
    f.rest_power += (y[k] - fitted) * (y[k] - fitted);
  }
  return f;
}

// The floor keeps a silent output at -300 dB instead of minus infinity.
double db(double power_ratio) { return 10 * std::log10(std::max(power_ratio, 1e-30)); }

// Called after the timed loop, so its three one-second tones add nothing to the measured time.
// `resample` takes samples at `rate` and must return them at 16 kHz, as fit_tone assumes.
template <class Resample>
void report_quality(benchmark::State& state, std::uint32_t rate, Resample resample) {
  const double amplitude = 0.5;
  // A sine's mean power is half its squared amplitude: 0.125 here.
  const double input_power_per_sample = amplitude * amplitude / 2;
  const auto pass = resample(tone(1000, rate, rate, amplitude));
  const Fit p = fit_tone(pass, 1000);
  state.counters["snr_1k_db"] = db(p.tone_power / p.rest_power);
  const auto edge = resample(tone(7000, rate, rate, amplitude));
  const Fit e = fit_tone(edge, 7000);
  // The length of fit_tone's window, 12000 of 16000 samples. The alias figure divides by it too,
  // which holds because both tones have the same input length.
  const double samples = static_cast<double>(edge.size() - edge.size() / 4);
  state.counters["gain_7k_db"] = db(e.tone_power / samples / input_power_per_sample);
  const auto alias = resample(tone(10000, rate, rate, amplitude));
  double power = 0;
  // 10 kHz lies above the output's 8 kHz limit and would fold to 6 kHz. All the power is summed,
  // not a fitted tone, so residue at any frequency counts.
  for (std::size_t k = alias.size() / 8; k < alias.size() - alias.size() / 8; ++k) power += alias[k] * alias[k];
  state.counters["alias_10k_db"] = db(power / samples / input_power_per_sample);
}

void BM_SincResampler(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = tone(1000, rate, rate, 0.5);
  for (auto _ : state) benchmark::DoNotOptimize(ours(rate, input));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rate);
  // An iteration handles one second of audio, so iterations per second are also seconds of audio
  // per second: 2 ms each would give 500.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report_quality(state, rate, [rate](const std::vector<float>& in) { return ours_float(rate, in); });
}
// 48000 and 96000 are whole multiples of 16000, and 44100 reduces to 441:160. 44099 shares no
// factor with 16000, so its ratio does not reduce at all.
BENCHMARK(BM_SincResampler)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(44099)->Unit(benchmark::kMillisecond);

#ifdef ZIDIVAR_HAVE_SOXR
void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto quality = static_cast<unsigned long>(state.range(1));
  const auto input = tone(1000, rate, rate, 0.5);
  for (auto _ : state) benchmark::DoNotOptimize(soxr(rate, input, quality));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rate);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The quality comes from the same float path that is timed, while BM_SincResampler times the
  // 16-bit path and judges the float one.
  report_quality(state, rate, [rate, quality](const std::vector<float>& in) { return soxr(rate, in, quality); });
}
BENCHMARK(BM_Soxr)
    ->ArgsProduct({{44100, 48000, 96000, 44099}, {SOXR_HQ, SOXR_VHQ}})
    ->ArgNames({"rate", "quality"})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
