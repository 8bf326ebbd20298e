#pragma once
// Speech that was captured but never reached the transcriber. One rule counts
// it, so no lost sample is reported twice: the chunks destroyed with samples
// in them (kept here by session), plus what the capture callback could not
// keep and the resampler blocks that failed.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zidivar_lib::audio {

// Samples of destroyed chunks, by session. Kept per session so that chunks of
// a cancelled or earlier session, destroyed late, never show up in the report
// of the session that happens to end next.
class SpeechLossLedger {
 public:
  void add(std::uint64_t session, std::uint64_t samples);
  // Takes the session's count; entries of older sessions go too, their reports being done.
  std::uint64_t take(std::uint64_t session);
  std::uint64_t peek(std::uint64_t session) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> samples_;
};

// The process's one ledger.
SpeechLossLedger& speech_destroyed();

struct SpeechLoss {
  std::uint64_t destroyed_samples = 0;  // 16 kHz samples of destroyed chunks
  std::uint64_t callback_frames = 0;    // device frames the capture callback could not keep
  std::uint32_t device_rate = 16000;
  std::uint64_t resampler_frames = 0;  // 16 kHz frames of failed resampler blocks
};

// The total in 16 kHz samples.
std::uint64_t lost_speech_samples(const SpeechLoss& loss);

// The report sentence for `samples` of lost 16 kHz speech.
std::string lost_speech_sentence(std::uint64_t samples);

}  // namespace zidivar_lib::audio
