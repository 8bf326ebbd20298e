/*
 * Records one dictation on the calling thread: audio packets are resampled to 16 kHz into one
 * buffer, a voice detector judges that buffer frame by frame, and the verdicts decide where chunks
 * are cut for transcription and when the session ends. Control runs from opening the microphone
 * through a packet loop to a closing sequence that recovers queued audio, trims silence, sends the
 * last chunk and files reports. Positions are sample counts from the start of the session, so they
 * stay valid when delivered audio is erased from the front of the buffer. Other threads take part
 * through shared flags, channels and the helpers started here.
 */
#include "audio/listen_worker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/resample.h"
#include "audio/speech_loss.h"
#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";
using Clock = std::chrono::steady_clock;

// The table the log lines print; the frame counts below are these at 16 ms a frame.
constexpr std::uint32_t continuous_quiet_ms = 3500;
// Each limit exists twice, here for the log text and below as the value the code compares, so
// change both together. Frame counts round down: 3500 ms / 16 gives 218 frames, which is really
// 3488 ms.
constexpr std::uint32_t rollover_stretch_s = 90;
constexpr std::uint32_t rollover_quiet_ms = 1500;
constexpr std::uint32_t forced_rollover_s = 300;
constexpr std::uint32_t no_speech_ms = 6000;
constexpr std::uint32_t no_sound_ms = 60000;
constexpr std::uint32_t hold_arms_s = 60;
constexpr std::uint32_t held_silence_s = 20;

// The cursor advances by exactly this many samples, which is why dividing it by the frame size
// gives a frame index.
constexpr std::size_t frame = vad_frame_samples;
constexpr std::uint32_t frame_ms = 16;
// Room for 15 s at 16 kHz, reserved up front to avoid early reallocations; it is no limit on the
// recording.
constexpr std::size_t recording_capacity = 240'000;
// Eight speech frames in a row, 128 ms, count as sustained speech; shorter bursts are treated as
// possible noise.
constexpr std::uint32_t sustained_run = 8;
// Counts frames judged as speech, not elapsed time: 3750 × 16 ms is 60 s of actual talking.
constexpr std::uint64_t hold_arm_frames = 3750;
constexpr std::uint32_t held_silence_frames = 1250;
constexpr std::uint32_t held_cutoff_ms = 20'000;
constexpr std::uint32_t no_speech_frames_limit = 375;
constexpr std::uint32_t no_sound_frames_limit = 3750;
// Scaled by 1000 so the test stays in integers: 24,000 zero samples × 1000 reaches this value,
// which is 1.5 s.
constexpr std::uint64_t silent_after_ms_x16k = 24'000'000;  // 1500 ms × 16,000
constexpr std::uint64_t silent_midway_ms_x16k = 48'000'000;  // 3000 ms × 16,000
constexpr std::uint32_t silent_midway_ms = 3000;
// Two seconds kept after the last sustained speech.
constexpr std::uint64_t kept_trailing_silence = 32'000;
constexpr double level_scale = 32767.0;

// 43 frames are 688 ms of uninterrupted non-speech.
constexpr std::uint32_t soft_pause_frames = 43;
// Pieces below 1.5 s are not cut at a pause; they stay in the buffer and join the next piece.
constexpr std::uint64_t shortest_cut = 24'000;
constexpr std::uint32_t boundary_quiet_frames = 218;
constexpr std::uint32_t boundary_run_frames = 16;
// 90 s at 16 kHz; the forced limit below is 300 s.
constexpr std::uint64_t rollover_pause_stretch = 1'440'000;
constexpr std::uint32_t rollover_quiet_frames = 93;
constexpr std::uint64_t forced_rollover_stretch = 4'800'000;
// 200 ms left in front of detected speech so a soft first syllable is not clipped.
constexpr std::uint64_t lead_in = 3200;
// 125 frames, 2 s: how far before confirmed speech an earlier short burst can still pull the
// segment start back.
constexpr std::uint64_t look_back_frames = 125;
constexpr std::size_t short_runs_kept = 64;
constexpr int max_mute_checks = 4;

double seconds(std::uint64_t samples) { return static_cast<double>(samples) / recording_rate; }

const char* const open_failed_sentence =
    "Couldn't open the microphone, so nothing was recorded ({}). Check the input device in Settings and that ZidiVar "
    "has microphone permission.";
const char* const device_lost_sentence =
    "The microphone stopped responding mid-recording (unplugged, or its permission was revoked), so recording ended "
    "there. Reconnect it or pick another input in Settings.";
const char* const stream_failed_sentence =
    "The audio input stream failed mid-recording, so recording ended there. Check the input device in Settings.";
const char* const dead_device_sentence =
    "The microphone stopped sending audio, so recording ended there. Check that the device is still connected and "
    "that ZidiVar has microphone permission.";

// An unconfirmed run of speech frames, by frame index.
struct ShortRun {
  // Both indices are inclusive, and the last one names a speech frame, not the gap frames that
  // closed the run.
  std::uint64_t first = 0;
  std::uint64_t last_speech = 0;
};

// Good for a single run: the arguments, stream and buffer are consumed along the way. Its plain
// fields belong to the thread that calls run(), while flags and channels in the arguments are the
// points of contact with other threads.
class Worker {
 public:
  // A silence cutoff of 0 means keep listening. The cap is compared with the samples currently
  // held, so in continuous polished mode, where delivered audio is erased, it does not bound the
  // session's length.
  Worker(ListenArgs args, AudioSource source) : a_(std::move(args)), source_(std::move(source)) {
    cap_ = a_.live ? live_session_cap : polished_session_cap;
    continuous_ = a_.silence_ms == 0;
  }

  // A stop raised before the loop still goes through finish(), so audio already queued is
  // recovered. The result is what the buffer holds at the end, without any front part released
  // earlier; it is empty when the microphone could not be opened.
  std::vector<std::int16_t> run() {
    log_start();
    if (!open()) return {};
    start_side_threads();
    prepare();
    if (!a_.stop->load()) loop();
    finish();
    return std::move(buf_);
  }

 private:
  // ---- start ----

  void log_start() {
    if (!continuous_)
      log::info(target, "audio: listen worker started (silence cutoff = {} ms)", a_.silence_ms);
    else if (a_.live)
      log::info(target,
                "audio: listen worker started (continuous — no silence auto-stop; delivering at soft pauses; cap {}s)",
                cap_ / recording_rate);
    else
      log::info(target,
                "audio: listen worker started (continuous — no silence auto-stop; commits after {}ms of quiet; rolls "
                "over past {}s at a {}ms pause, or at {}s; no session cap)",
                continuous_quiet_ms, rollover_stretch_s, rollover_quiet_ms, forced_rollover_s);
  }

  // Takes over a running stream with its kept packets, or opens the microphone itself. On failure
  // finish() does not run, so the report and the move to idle have to be issued here.
  bool open() {
    std::expected<CaptureInput, std::string> opened = std::unexpected(std::string());
    if (auto* handed = std::get_if<HandedOverStream>(&source_)) {
      opened = std::move(handed->input);
      kept_ = std::move(handed->kept);
    } else {
      platform::Microphones& mics = a_.microphones ? *a_.microphones : platform::system_microphones();
      opened = open_input_stream(mics, std::get<OpenMicrophone>(source_).stored);
    }
    if (!opened) {
      file_session_reports(*a_.neighbours, a_.session_id, OutcomeLevel::problem,
                           {fmt::format(fmt::runtime(open_failed_sentence), opened.error())});
      spawn_transition_helper(a_.neighbours, a_.session_id, state::AppState::idle, 0, a_.spawn);
      return false;
    }
    input_ = std::move(*opened);
    if (input_.fallback) a_.fallback->fill(*input_.fallback);
    using std::chrono::duration_cast;
    using ms = std::chrono::milliseconds;
    // A stream handed over may have started before this dictation's start time; the log then shows
    // 0 instead of a negative delay.
    const auto since = input_.started_at > a_.dictation_start ? input_.started_at - a_.dictation_start
                                                              : Clock::duration::zero();
    log::info(target,
              "audio: microphone started {} ms after the dictation began (device lookup {} ms, stream build {} ms, "
              "stream start {} ms)",
              duration_cast<ms>(since).count(), duration_cast<ms>(input_.device_lookup).count(),
              duration_cast<ms>(input_.stream_build).count(), duration_cast<ms>(input_.stream_start).count());
    if (!kept_.empty())
      log::info(target, "audio: queued dictation — {} packets recorded while the previous one finished", kept_.size());
    return true;
  }

  void start_side_threads() {
    auto& in_flight = mute_checks_in_flight();
    // fetch_add returns the count before the increment: with four checks running it returns 4, so
    // the slot just taken is given back and no fifth check starts.
    if (in_flight.fetch_add(1) >= max_mute_checks) {
      in_flight.fetch_sub(1);
      log::warn(target, "audio: microphone mute check skipped — earlier checks have not finished");
      return;
    }
    auto started = a_.spawn("zidivar-mic-mute", [&in_flight] { mic_mute_check(in_flight); });
    if (!started) {
      // The check never ran, so nobody else would return its slot.
      in_flight.fetch_sub(1);
      log::warn(target, "audio: could not spawn the microphone mute check ({})", started.error().message());
    }
  }

  void prepare() {
    // At 16 kHz the resampler stays empty, and later steps test for that.
    if (input_.sample_rate == recording_rate) {
      log::info(target, "audio: device already at 16 kHz — resampler disabled");
    } else {
      log::info(target, "audio: resampling {} Hz → {} Hz (ratio {:.4})", input_.sample_rate, recording_rate,
                static_cast<double>(recording_rate) / input_.sample_rate);
      resampler_ = make_resampler_state(input_.sample_rate);
    }
    buf_.reserve(recording_capacity);
    detector_ = a_.detector();
    if (a_.captions) a_.captions->batch.reserve(caption_batch_samples);
    stats_since_ = Clock::now();
    // The dead-device clock starts here, so time spent opening the device does not count as
    // missing packets.
    last_packet_ = Clock::now();
  }

  // ---- the packet loop ----

  void loop() {
    // One pass handles at most one packet. Backlog, stream failure, silence of the device and the
    // cap are checked before waiting, so they are also noticed on passes where the wait timed out.
    for (;;) {
      // Chunks the queue refused earlier are offered again on each pass, including idle ones.
      send_chunk(backlog_, a_.chunks);
      if (input_.status->failure_cell() != StreamFailure::running) {
        device_failure();
        return;
      }
      if (Clock::now() - last_packet_ >= a_.timings.dead_device) {
        log::error(target, "audio: no packets for {}s — treating the input device as dead",
                   std::chrono::duration_cast<std::chrono::seconds>(a_.timings.dead_device).count());
        device_sentence_ = dead_device_sentence;
        ended_by_worker_ = true;
        return;
      }
      if (buf_.size() >= cap_) {
        log::warn(target, "audio: session hit {}-sample cap ({}s) — force-stopping", cap_, cap_ / recording_rate);
        cap_hit_ = true;
        ended_by_worker_ = true;
        return;
      }

      AudioPacket packet;
      bool from_channel = false;
      // Kept packets were recorded before anything still in the channel, so they must go first to
      // keep the audio in order.
      if (!kept_.empty()) {
        packet = std::move(kept_.front().samples);
        kept_.pop_front();
      } else {
        auto r = input_.packets.recv_for(a_.timings.packet_wait);
        if (r.status == RecvStatus::timed_out || r.status == RecvStatus::empty) {
          // The stop is honoured here when no packet arrives; otherwise it is read after the
          // current packet has been judged.
          if (a_.stop->load()) return;
          continue;
        }
        if (r.status == RecvStatus::disconnected) {
          std::uint8_t running = 0;
          // Swaps only if no failure is recorded yet, so a more specific cause from the stream
          // survives. The continue then leads to the failure check at the top of the loop.
          input_.status->failure.compare_exchange_strong(running, static_cast<std::uint8_t>(StreamFailure::device_gone));
          log::warn(target, "audio: sample channel disconnected — ending as a lost device");
          continue;
        }
        packet = std::move(*r.value);
        from_channel = true;
      }
      last_packet_ = Clock::now();
      first_events(packet);

      // The cap test above guarantees this is below the cap, so trimming cannot remove samples
      // from before this packet and the caption feed gets a valid range.
      const std::size_t before = buf_.size();
      resample_into_buffer(resampler_, packet, buf_);
      bool cap_crossed = false;
      if (buf_.size() > cap_) {
        const std::size_t excess = buf_.size() - cap_;
        buf_.resize(cap_);
        log::warn(target, "audio: packet carried the session {} samples past the cap — trimmed", excess);
        after_cap_ += excess;
        cap_hit_ = true;
        cap_crossed = true;
      }
      feed_captions(before);
      // Handed back only after the samples have been copied and measured. Kept packets did not
      // come through this channel and are not returned.
      if (from_channel) give_back(input_.returns, std::move(packet));

      judge_frames();
      if (ended_) return;
      release_front();
      // Acted on after judging, so the frames up to the cap still count for speech and cuts.
      if (cap_crossed) {
        ended_by_worker_ = true;
        return;
      }
      if (a_.stop->load()) return;
    }
  }

  // Logs each milestone once and moves the pill to awaiting on the first packet. The peak is taken
  // from the device's own samples, before resampling, and is reset with each statistics line.
  void first_events(const AudioPacket& packet) {
    auto since = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a_.dictation_start).count();
    };
    if (!first_packet_) {
      first_packet_ = true;
      log::info(target, "audio: {} {} ms after the dictation began", "first packet from the microphone", since());
      a_.phase->set(MicPhase::awaiting);
    }
    if (!first_nonzero_ && std::any_of(packet.begin(), packet.end(), [](float s) { return s != 0.0f; })) {
      first_nonzero_ = true;
      log::info(target, "audio: {} {} ms after the dictation began", "first sample that is not an exact zero", since());
    }
    if (!first_overrun_ && input_.status->overruns.load() > 0) {
      first_overrun_ = true;
      log::info(target, "audio: {} {} ms after the dictation began", "first overrun reported by the input device",
                since());
    }
    for (float s : packet) raw_peak_ = std::max(raw_peak_, std::fabs(s));
  }

  // Adds the samples from the given index on to the caption batch and sends it once it is large
  // enough. Sending does not wait: a full queue costs that batch and is counted, while a closed
  // one ends feeding for the rest of the session.
  void feed_captions(std::size_t from) {
    if (!a_.captions || a_.captions->closed) return;
    CaptionFeed& feed = *a_.captions;
    feed.batch.insert(feed.batch.end(), buf_.begin() + static_cast<std::ptrdiff_t>(from), buf_.end());
    if (feed.batch.size() < caption_batch_samples) return;
    // The batch is left empty before sending, so a refused batch is not sent again with the next
    // one.
    std::vector<std::int16_t> full = std::exchange(feed.batch, {});
    feed.batch.reserve(caption_batch_samples);
    switch (feed.sender.try_send(full)) {
      case SendStatus::sent: break;
      case SendStatus::full: ++feed.dropped; break;
      case SendStatus::disconnected: feed.closed = true; break;
    }
  }

  // ---- per frame ----

  std::uint64_t end_of_buffer() const { return released_ + buf_.size(); }
  // The start must not lie before the released part, and a whole frame must be present. The view
  // points into the buffer, so it must not be used after the buffer grows or is erased.
  std::span<const std::int16_t> frame_at(std::uint64_t start) const {
    return std::span(buf_).subspan(static_cast<std::size_t>(start - released_), frame);
  }

  // A remainder shorter than a frame waits for the next packet: 600 new samples give two frames of
  // 256 and leave 88. The cursor also passes the frame that ended the session.
  void judge_frames() {
    while (!ended_ && cursor_ + frame <= end_of_buffer()) {
      judge(frame_at(cursor_));
      cursor_ += frame;
    }
  }

  // While the no-signal phase is showing, the new phase is only remembered and appears once sound
  // returns.
  void set_phase(MicPhase p) {
    if (no_signal_) restore_phase_ = p;
    else a_.phase->set(p);
  }

  // Takes one frame through all decisions. The order matters: the speech counters are updated
  // first, because the segment rules and the hold verdict further down read them.
  void judge(std::span<const std::int16_t> f) {
    const std::uint64_t frame_end = cursor_ + frame;
    const std::uint64_t index = cursor_ / frame;
    // 1–2: speech, and whether it is sustained.
    const float p = detector_->speech_probability(f);
    const bool speech = p >= speech_threshold;
    if (speech) {
      // The streak does not include this frame yet, so 7 earlier speech frames make this the
      // eighth. Each further frame of the run moves the sustained end forward, and trimming relies
      // on that position.
      if (streak_ >= sustained_run - 1) {
        last_sustained_end_ = frame_end;
        sustained_seen_ = true;
      }
      ++streak_;
    } else {
      streak_ = 0;
    }
    // 3–4: level and meter.
    double sum = 0;
    // Widened to 32 bits because the magnitude of -32768 does not fit in 16.
    std::int32_t peak = 0;
    for (std::int16_t s : f) {
      sum += static_cast<double>(s) * s;
      peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    }
    // Root mean square relative to 32767, limited to 1 because a frame full of -32768 would land
    // slightly above it.
    const auto level = static_cast<float>(std::min(1.0, std::sqrt(sum / frame) / level_scale));
    MeterFrame m{a_.session_id, level, speech};
    // A slow meter loses frames instead of holding up the recording.
    if (a_.meter.try_send(m) != SendStatus::sent) ++meter_refused_;
    log::write(log::Level::trace, target, "vad frame: speech={}", speech);
    // 6: statistics.
    count_statistics(speech, p, peak);
    // 7: exact zeros.
    watch_zeros(f);
    // 8–9.
    if (speech) speech_frame(frame_end);
    else nonspeech_frame(frame_end);
    if (ended_) return;
    // 10.
    if (!a_.live && continuous_ && !segmenting_over_) {
      // Must run before the two rules below, which both read the quiet count it updates. The
      // boundary comes before the rollover because it may cut or move the chunk start the rollover
      // measures from.
      quiet_measure(speech, index);
      continuous_boundary(index, frame_end);
      rollover(frame_end);
    }
    // The foreground watcher raises this flag from its own thread; during a hold it ends the
    // session, with the silence so far as trailing time.
    if (hold_active_ && hold_verdict_ && hold_verdict_->load()) {
      trailing_ms_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(silence_frames_ * frame_ms, UINT32_MAX));
      end_by_worker();
    }
  }

  void count_statistics(bool speech, float p, std::int32_t peak) {
    ++stat_frames_;
    if (speech) ++stat_speech_;
    else ++stat_silence_;
    stat_peak_score_ = std::max(stat_peak_score_, p);
    stat_peak_amp_ = std::max(stat_peak_amp_, peak);
    const auto now = Clock::now();
    // The window closes on the first frame that arrives a second or more after the last line, so
    // the frame count per line varies.
    if (now - stats_since_ < std::chrono::seconds(1)) return;
    log::info(target,
              "vad per second: speech {} of {}, silence {} of {} | raw peak {:.4}, peak amp {} of 32767, peak score "
              "{:.3}, threshold {}",
              stat_speech_, stat_frames_, stat_silence_, stat_frames_, raw_peak_, stat_peak_amp_, stat_peak_score_,
              speech_threshold);
    stats_since_ = now;
    stat_frames_ = stat_speech_ = stat_silence_ = 0;
    stat_peak_score_ = 0;
    stat_peak_amp_ = 0;
    raw_peak_ = 0;
  }

  // Tracks the run of exact zero samples across frames. An all-zero frame extends the run;
  // otherwise it restarts at the zeros ending this frame, so 100 closing zeros followed by a zero
  // frame of 256 make 356.
  void watch_zeros(std::span<const std::int16_t> f) {
    std::size_t trailing = 0;
    while (trailing < f.size() && f[f.size() - 1 - trailing] == 0) ++trailing;
    if (trailing == f.size()) {
      zero_run_ += f.size();
    } else {
      zero_run_ = trailing;
      sound_seen_ = true;
    }
    // Before any non-zero sample 1.5 s of zeros is enough; after sound it takes 3 s.
    const bool too_long = zero_run_ * 1000 >= (sound_seen_ ? silent_midway_ms_x16k : silent_after_ms_x16k);
    if (too_long && !no_signal_) {
      // Remembers what to show once sound returns. Phases other than listening and holding come
      // back as awaiting.
      restore_phase_ = a_.phase->get();
      if (restore_phase_ != MicPhase::listening && restore_phase_ != MicPhase::holding)
        restore_phase_ = MicPhase::awaiting;
      a_.phase->set(MicPhase::no_signal);
      no_signal_ = true;
      if (sound_seen_)
        log::info(target,
                  "audio: session {} has received only digital silence for {} ms after sound — the microphone may "
                  "have been muted",
                  a_.session_id, silent_midway_ms);
      else
        log::info(target,
                  "audio: session {} has received only digital silence — the microphone may be muted or misrouted",
                  a_.session_id);
    } else if (no_signal_ && !too_long) {
      no_signal_ = false;
      a_.phase->set(restore_phase_);
      // The wait for first speech starts over, so time spent muted does not trigger the no-speech
      // stop right after unmuting.
      no_speech_frames_ = 0;
      log::info(target, "audio: session {} microphone sent a non-zero sample — no-signal cleared", a_.session_id);
    }
  }

  void speech_frame(std::uint64_t frame_end) {
    if (!speech_seen_) {
      set_phase(MicPhase::listening);
      log::info(target, "audio: first speech frame detected — silence timer active");
    }
    if (speech_total_ < std::numeric_limits<std::uint64_t>::max()) ++speech_total_;
    // The equality makes arming and its log line happen once, since the count only grows. Arming
    // alone changes nothing; silence_auto_stop() reads it later.
    if (speech_total_ == hold_arm_frames) {
      hold_armed_ = true;
      if (continuous_ && !a_.live)
        log::info(target,
                  "audio: session {} passed {}s of speech — keep listening is on, so Hold changes nothing (only a stop "
                  "ends it; stretches roll over)",
                  a_.session_id, hold_arms_s);
      else if (continuous_)
        log::info(target,
                  "audio: session {} passed {}s of speech — keep listening is on, so Hold changes nothing (only a stop "
                  "or the {}s session cap ends it)",
                  a_.session_id, hold_arms_s, cap_ / recording_rate);
      else if (a_.long_dictation_hold)
        log::info(target, "audio: session {} passed {}s of speech — Hold armed ({}s of silence will end it, not {}ms)",
                  a_.session_id, hold_arms_s, held_silence_s, a_.silence_ms);
    }
    // Read before the flag is set below: end_hold() must know whether undelivered speech existed
    // before this frame.
    const bool was_pending = pending_;
    speech_seen_ = true;
    pending_ = true;
    silence_frames_ = 0;
    nonspeech_run_ = 0;
    // Speech ends the pause, so the next one may cut again.
    soft_pause_mark_ = false;
    if (hold_active_) end_hold(frame_end, was_pending);
  }

  // Advances the silence counters and picks the rule that applies: waiting for first speech, a
  // live pause cut, or the silence auto-stop.
  void nonspeech_frame(std::uint64_t frame_end) {
    if (a_.pill_interaction && a_.pill_interaction->load()) {
      // Dragging the pill is neither silence nor absence of speech.
      silence_frames_ = 0;
      no_speech_frames_ = 0;
      nonspeech_run_ = 0;
      quiet_ = 0;
      return;
    }
    ++nonspeech_run_;
    // Before any speech, a working microphone gets 375 frames (6 s). While no signal is flagged
    // the limit is 3750 such frames (60 s), which leaves time to unmute. Continuous sessions have
    // neither limit.
    if (!speech_seen_) {
      ++no_speech_frames_;
      if (no_signal_) ++no_sound_frames_;
      if (continuous_) return;
      if (!no_signal_ && no_speech_frames_ >= no_speech_frames_limit) {
        log::info(target, "audio: {} ms elapsed with no speech detected — auto-stopping", no_speech_ms);
        end_by_worker();
      } else if (no_signal_ && no_sound_frames_ >= no_sound_frames_limit) {
        log::info(target, "audio: {} ms of no sound from the microphone — auto-stopping", no_sound_ms);
        end_by_worker();
      }
      return;
    }
    ++silence_frames_;
    if (a_.live) soft_pause(frame_end);
    if (!continuous_) silence_auto_stop(frame_end);
  }

  // Acts once per pause. If the piece is too short when the pause reaches 43 frames, it is not cut
  // later in the same pause: 0.5 s of speech plus 0.69 s of pause stays pending and goes out with
  // what follows.
  void soft_pause(std::uint64_t frame_end) {
    if (nonspeech_run_ < soft_pause_frames || soft_pause_mark_) return;
    soft_pause_mark_ = true;
    if (!pending_ || frame_end - chunk_start_ < shortest_cut) return;
    cut(frame_end, ChunkKind::live, nonspeech_run_ * frame_ms, "soft-pause chunk");
  }

  void silence_auto_stop(std::uint64_t frame_end) {
    // Rounded down to whole frames, at least one: 1000 ms becomes 62 frames, or 992 ms.
    const std::uint32_t cutoff_frames = std::max<std::uint32_t>(1, a_.silence_ms / frame_ms);
    if (silence_frames_ < cutoff_frames) return;
    const bool held = a_.long_dictation_hold && hold_armed_;
    // An armed hold replaces the normal cutoff with 1250 frames (20 s). A cutoff already longer
    // than that still wins: 30,000 ms is 1875 frames, so the session ends there without entering a
    // hold.
    if (!held || silence_frames_ >= held_silence_frames) {
      const std::uint32_t cutoff = held ? std::max(a_.silence_ms, held_cutoff_ms) : a_.silence_ms;
      log::info(target, "audio: {} ms of silence after speech — auto-stopping (held={})", cutoff, held);
      trailing_ms_ = cutoff;
      end_by_worker();
      return;
    }
    // Silence goes on past the cutoff frame after frame, so the check keeps the hold from
    // beginning again.
    if (!hold_active_) begin_hold(frame_end);
  }

  // ---- the long-dictation hold ----

  void begin_hold(std::uint64_t frame_end) {
    hold_active_ = true;
    hold_latched_ = true;
    if (!a_.live && claim()) {
      if (pending_ && frame_end - chunk_start_ >= shortest_cut)
        cut(frame_end, ChunkKind::polished, nonspeech_run_ * frame_ms, "Flow segment at the hold boundary");
    }
    set_phase(MicPhase::holding);
    if (a_.has_target) {
      // One flag tells the watcher to stop, the other carries its verdict back. If the thread
      // cannot start, both are cleared and only the silence limit or a stop ends the hold.
      hold_stop_ = make_flag();
      hold_verdict_ = make_flag();
      auto started = a_.spawn("zidivar-hold-foreground",
                              [stop = hold_stop_, verdict = hold_verdict_] { hold_foreground_watcher(stop, verdict); });
      if (!started) {
        log::warn(target, "audio: could not spawn the hold foreground watcher ({})", started.error().message());
        hold_stop_.reset();
        hold_verdict_.reset();
      }
    }
    log::info(target, "audio: session {} holding the mic open for up to {}s", a_.session_id, held_silence_s);
  }

  // Does nothing without a watcher and does not wait for the thread, which holds its own copies of
  // both flags.
  void stop_watcher() {
    if (hold_stop_) hold_stop_->store(true);
    hold_stop_.reset();
    hold_verdict_.reset();
  }

  void end_hold(std::uint64_t frame_end, bool was_pending) {
    hold_active_ = false;
    stop_watcher();
    set_phase(MicPhase::listening);
    const std::uint64_t frame_start = frame_end - frame;
    // Skips the held silence only if nothing was pending, since moving the start would otherwise
    // drop undelivered speech. With the chunk start at 1,000,000 and speech at 1,160,000 the new
    // start is 1,156,800, trimming 9.8 s. Testing before subtracting keeps the unsigned values
    // from wrapping.
    if (!was_pending && frame_start > lead_in && frame_start - lead_in > chunk_start_) {
      const std::uint64_t moved = frame_start - lead_in;
      log::info(target, "audio: trimmed {:.1f}s of held silence from the next segment", seconds(moved - chunk_start_));
      chunk_start_ = moved;
    }
    log::info(target, "audio: speech resumed during the hold — still session {}", a_.session_id);
  }

  // ---- Polished segments ----

  // The segment handshake, once per session: false when a stop came first.
  bool claim() {
    // Once granted, the claim holds for the session. After a refusal nothing is cut on its
    // account, and the audio stays in the buffer that run() returns.
    if (segmented_) return true;
    if (!a_.handshake->claim_segment(a_.session_id)) {
      segmenting_over_ = true;
      return false;
    }
    segmented_ = true;
    return true;
  }

  // Measures quiet while tolerating clicks. A speech run must reach 8 speech frames to reset the
  // count; a shorter one only leaves its own frames out. With 100 quiet frames, a 2-frame click
  // and three non-speech frames give 103.
  void quiet_measure(bool speech, std::uint64_t index) {
    if (speech) {
      if (!in_run_) {
        in_run_ = true;
        run_first_ = index;
        run_speech_ = 0;
        run_gap_ = 0;
        run_confirmed_ = false;
      }
      run_gaps_in_a_row_ = 0;
      run_last_speech_ = index;
      if (++run_speech_ >= sustained_run && !run_confirmed_) {
        run_confirmed_ = true;
        run_gap_ = 0;
      }
      if (run_confirmed_) quiet_ = 0;
      return;
    }
    if (!in_run_) {
      ++quiet_;
      return;
    }
    ++run_gap_;
    if (++run_gaps_in_a_row_ < 3) return;
    // The third non-speech frame in a row ends the run.
    in_run_ = false;
    // Gaps are added only when the run has ended, because until then they may be pauses inside a
    // word.
    quiet_ += run_gap_;
    if (!run_confirmed_) {
      // An unconfirmed burst may be the quiet start of a sentence, so it is remembered for placing
      // the next segment's start.
      short_runs_.push_back({run_first_, run_last_speech_});
      if (short_runs_.size() > short_runs_kept) short_runs_.pop_front();
    }
  }

  // Works as a two-state switch: it opens after about 3.5 s of quiet and cuts the pending piece,
  // then closes when the quiet count falls back and moves the next segment's start up to the new
  // speech.
  void continuous_boundary(std::uint64_t index, std::uint64_t frame_end) {
    if (!boundary_open_) {
      // Quiet alone could be reached with a click just past, so the latest 16 frames must also be
      // free of speech.
      if (quiet_ < boundary_quiet_frames || nonspeech_run_ < boundary_run_frames) return;
      if (claim() && pending_ && frame_end - chunk_start_ >= shortest_cut)
        cut(frame_end, ChunkKind::polished, quiet_ * frame_ms, "Flow segment at the continuous boundary");
      if (segmenting_over_) return;
      boundary_open_ = true;
      short_runs_.clear();
      // Still true only if the piece was too short to cut; its speech then has to stay in the next
      // segment, so the start is left alone on closing.
      pending_at_boundary_ = pending_;
      return;
    }
    if (quiet_ >= boundary_quiet_frames) return;
    boundary_open_ = false;
    if (pending_at_boundary_) return;
    // Dragging the pill also resets the quiet count without a speech run; the current frame then
    // serves as the reference.
    const std::uint64_t reference = in_run_ ? run_first_ : index;
    const std::uint64_t earliest = reference > look_back_frames ? reference - look_back_frames : 0;
    std::uint64_t first = reference;
    // Starts at the earliest burst within the last 2 s. With the reference at frame 1000 the limit
    // is 875; a burst over frames 860 to 880 gives 875, which is sample 224,000, and the lead-in
    // makes it 220,800.
    for (const ShortRun& r : short_runs_)
      if (r.last_speech >= earliest) first = std::min(first, std::max(r.first, earliest));
    const std::uint64_t first_sample = first * frame;
    if (first_sample > lead_in && first_sample - lead_in > chunk_start_) {
      const std::uint64_t moved = first_sample - lead_in;
      log::info(target, "audio: trimmed {:.1f}s of banked silence from the next segment", seconds(moved - chunk_start_));
      chunk_start_ = moved;
    }
  }

  // Bounds how much undelivered audio piles up. From 90 s on a pause of about 1.5 s is enough to
  // cut; at 300 s the cut happens even in the middle of speech.
  void rollover(std::uint64_t frame_end) {
    if (segmenting_over_) return;
    const std::uint64_t stretch = frame_end - chunk_start_;
    const char* reason = nullptr;
    if (stretch >= forced_rollover_stretch) reason = "forced";
    else if (stretch >= rollover_pause_stretch && nonspeech_run_ >= boundary_run_frames && quiet_ >= rollover_quiet_frames)
      reason = "pause";
    if (!reason) return;
    // Moving the start without sending anything lets release_front() free the silence.
    if (!pending_) {
      log::info(target, "audio: rollover dropped {:.1f}s with no speech to deliver", seconds(stretch));
      chunk_start_ = frame_end;
      return;
    }
    if (!claim()) return;  // the stop transcribes what is pending
    cut(frame_end, ChunkKind::polished, quiet_ * frame_ms, fmt::format("Flow segment at a rollover ({})", reason));
  }

  void release_front() {
    // Live and silence-stopped sessions keep their audio in full. After speech, nothing may be
    // erased until the handshake is won, because an unsegmented recording is still needed whole.
    if (a_.live || !continuous_ || (speech_seen_ && !segmented_)) return;
    // Neither the pending chunk nor an unjudged frame may be erased, so the smaller position
    // decides. Adding the count to the released total keeps later position arithmetic correct.
    const std::uint64_t keep_from = std::min(chunk_start_, cursor_);
    if (keep_from <= released_) return;
    const auto n = static_cast<std::size_t>(keep_from - released_);
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    released_ += n;
  }

  // ---- cuts ----

  void cut(std::uint64_t end, ChunkKind kind, std::uint64_t trailing_ms, std::string_view what) {
    const auto from = static_cast<std::ptrdiff_t>(chunk_start_ - released_);
    const auto to = static_cast<std::ptrdiff_t>(end - released_);
    std::vector<std::int16_t> samples(buf_.begin() + from, buf_.begin() + to);
    log::info(target, "audio: {} → {} samples ({:.2f}s)", what, samples.size(), seconds(samples.size()));
    queue_chunk_with_backlog(backlog_, a_.chunks,
                             Chunk::audio(a_.session_id, std::move(samples), kind,
                                          static_cast<std::uint32_t>(std::min<std::uint64_t>(trailing_ms, UINT32_MAX)),
                                          a_.neighbours->hold_delivery_activity(a_.session_id)));
    // The next chunk begins where this one ended, so no sample is sent twice or skipped.
    chunk_start_ = end;
    pending_ = false;
  }

  // ---- endings ----

  void end_by_worker() {
    ended_by_worker_ = true;
    ended_ = true;
  }

  void device_failure() {
    log::error(target, "audio: input stream failed — ending session");
    ended_by_worker_ = true;
    if (input_.status->failure_cell() == StreamFailure::device_gone) {
      // The phase tells whether undelivered speech is still waiting to be typed. The sentence is
      // kept for file_reports().
      a_.phase->set(pending_ ? MicPhase::disconnected_typing : MicPhase::disconnected);
      device_sentence_ = device_lost_sentence;
      device_lost_ = true;
    } else {
      device_sentence_ = stream_failed_sentence;
    }
  }

  // The steps build on each other: the tail is recovered before trimming, trimming comes before
  // the last chunk, and the stream's counters are read before release() clears them.
  void finish() {
    // 1: the microphone closes; queued packets stay readable.
    input_.stream.reset();
    stop_watcher();
    // 2: the pill keeps showing the lost device while the session ends.
    if (device_lost_) {
      // Checks the stop flag every 50 ms so the user can end this wait early.
      const auto until = Clock::now() + a_.timings.lost_device_hold;
      while (!a_.stop->load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read once, after the wait, so the steps below all follow the same decision.
    const bool cancelled = a_.discard->load();
    if (cancelled) {
      log::info(target, "audio: session cancelled — discarding any unsent final chunk");
    } else {
      flush_tail();
      trim_trailing_silence();
    }
    log::info(target,
              "audio: worker done — {} samples ({:.2f}s at 16 kHz), released={:.1f}s, auto_stopped={}, speech={:.1f}s, "
              "hold_latched={}, segmented={}",
              buf_.size(), seconds(buf_.size()), seconds(released_), ended_by_worker_,
              static_cast<double>(speech_total_) * frame_ms / 1000.0, hold_latched_ && a_.long_dictation_hold,
              segmented_);
    if (!cancelled) {
      final_chunk();
      // One more ordinary attempt is made; whatever the queue still refuses goes to
      // drain_backlog().
      if (!backlog_.chunks.empty()) {
        send_chunk(backlog_, a_.chunks);
        if (!backlog_.chunks.empty())
          drain_backlog(backlog_, a_.chunks, a_.session_id, *a_.drain_started, {a_.neighbours, &drain_book(), a_.spawn});
      }
    } else if (!backlog_.chunks.empty()) {
      log::info(target, "audio: session cancelled — discarding {} buffered chunk(s) the STT queue had not taken yet",
                backlog_.chunks.size());
      backlog_.chunks.clear();
      backlog_.samples = 0;
    }
    // Counts are logged even for a cancelled session; the reports are not filed.
    const std::uint64_t lost = report_counts();
    if (!cancelled) file_reports(lost);
    if (ended_by_worker_) {
      const state::AppState to = a_.neighbours->explicit_stop_target(a_.session_id, a_.live);
      spawn_transition_helper(a_.neighbours, a_.session_id, to, trailing_ms_.value_or(0), a_.spawn);
    }
    release();
  }

  // Takes the remaining audio in recording order: kept packets, then the channel, then what the
  // resampler still holds. No cuts or timers run here.
  void flush_tail() {
    const std::size_t before = buf_.size();
    auto add = [&](AudioPacket&& packet, bool from_channel) {
      if (buf_.size() < cap_) resample_into_buffer(resampler_, packet, buf_);
      // Returned even when the cap kept its samples out of the buffer.
      if (from_channel) give_back(input_.returns, std::move(packet));
    };
    while (!kept_.empty()) {
      add(std::move(kept_.front().samples), false);
      kept_.pop_front();
    }
    for (auto r = input_.packets.try_recv(); r.status == RecvStatus::received; r = input_.packets.try_recv())
      add(std::move(*r.value), true);
    if (resampler_) flush_resampler(*resampler_, buf_);
    if (buf_.size() > cap_) {
      after_cap_ += buf_.size() - cap_;
      buf_.resize(cap_);
      cap_hit_ = true;
      log::warn(target, "audio: session cap reached while draining the tail");
    }
    if (buf_.size() > before) log::info(target, "audio: recovered {} tail samples after stop", buf_.size() - before);
    bool speech = false;
    // The streak carries over from the loop, so a speech run that spans the stop still counts as
    // sustained. A last partial frame is not judged but stays in the recording.
    while (cursor_ + frame <= end_of_buffer()) {
      const bool s = detector_->speech_probability(frame_at(cursor_)) >= speech_threshold;
      if (s) {
        if (streak_ >= sustained_run - 1) {
          last_sustained_end_ = cursor_ + frame;
          sustained_seen_ = true;
        }
        ++streak_;
        speech = true;
      } else {
        streak_ = 0;
      }
      cursor_ += frame;
    }
    if (speech) {
      log::info(target, "audio: recovered tail contains speech — it will be transcribed");
      // Lets final_chunk() send audio whose speech was found only here, as the pending flag is not
      // touched.
      tail_speech_ = true;
    }
  }

  void trim_trailing_silence() {
    // Without sustained speech there is no reliable end to trim to, so the recording stays whole.
    // A trailing time set by an auto-stop is kept.
    if (!sustained_seen_) {
      if (!trailing_ms_) trailing_ms_ = static_cast<std::uint32_t>(nonspeech_run_ * frame_ms);
      return;
    }
    const std::uint64_t end = end_of_buffer();
    // The lower bound protects the position of the last cut. With sustained speech ending at
    // 160,000 and the buffer at 240,000, the end becomes 192,000 and 3 s are dropped.
    const std::uint64_t keep_to = std::clamp(last_sustained_end_ + kept_trailing_silence, chunk_start_, end);
    if (keep_to < end) {
      log::info(target, "audio: trimmed {:.1f}s of trailing silence from the utterance", seconds(end - keep_to));
      buf_.resize(static_cast<std::size_t>(keep_to - released_));
    }
    const auto kept_ms =
        static_cast<std::uint32_t>((keep_to > last_sustained_end_ ? keep_to - last_sustained_end_ : 0) / 16);
    // Silence that was trimmed must not be reported: an auto-stop's 5000 ms becomes 2000 when only
    // that much remains.
    trailing_ms_ = trailing_ms_ ? std::min(*trailing_ms_, kept_ms) : kept_ms;
  }

  void final_chunk() {
    // An unsegmented polished session sends nothing here; its recording leaves through run()
    // instead.
    if (!a_.live && !segmented_) return;
    // Requires samples after the last cut and speech among them. The 1.5 s minimum does not apply,
    // since no later piece could take the rest along.
    if (end_of_buffer() <= chunk_start_ || !(pending_ || tail_speech_)) return;
    const std::uint64_t end = end_of_buffer();
    cut(end, a_.live ? ChunkKind::live : ChunkKind::polished, trailing_ms_.value_or(0), "final chunk");
  }

  std::uint64_t report_counts() {
    if (meter_refused_ > 0) log::debug(target, "audio: {} pill-meter frame(s) dropped (webview slow)", meter_refused_);
    if (const auto overruns = input_.status->overruns.load(); overruns > 0)
      log::warn(target, "audio: the input device reported {} overruns this session", overruns);
    // Three sources are combined: chunks destroyed on the way, frames dropped in the device
    // callback and frames lost in resampling. The device rate goes along because callback frames
    // are counted before resampling. Samples past the cap are logged separately and are not part
    // of the loss.
    SpeechLoss loss;
    loss.destroyed_samples = speech_destroyed().take(a_.session_id);
    loss.callback_frames = input_.status->dropped_frames.load();
    loss.device_rate = input_.sample_rate;
    loss.resampler_frames = resampler_ ? resampler_->lost : 0;
    const std::uint64_t lost = lost_speech_samples(loss);
    if (lost > 0) log::warn(target, "audio: {} samples of captured speech were dropped", lost);
    if (after_cap_ > 0)
      log::warn(target, "audio: {} samples arrived after the session cap and were not recorded", after_cap_);
    return lost;
  }

  void file_reports(std::uint64_t lost) {
    std::vector<std::string> sentences;
    if (cap_hit_)
      sentences.push_back(
          fmt::format("Recording reached this mode's {}-minute limit and stopped there.", cap_ / 960'000));
    if (lost > 0) sentences.push_back(lost_speech_sentence(lost));
    file_session_reports(*a_.neighbours, a_.session_id, OutcomeLevel::problem, sentences);
    if (!device_sentence_) return;
    a_.neighbours->with_pending_reports([&](ReportQueue& queue) {
      // Marked under the same access as the queued report, so no other user of the queue sees one
      // without the other.
      if (device_lost_) queue.mark_device_lost(a_.session_id);
      queue.queue_session_report({device_sentence_, RowSeverity::problem});
    });
    a_.neighbours->spawn_session_report();
  }

  // Lets go of the channels and the device once the counters above have been read; the caption
  // count has to be logged before its feed is dropped.
  void release() {
    backlog_.chunks.clear();
    resampler_.reset();
    input_ = CaptureInput();
    if (a_.captions && a_.captions->dropped > 0) {
      log::info("zidivar_lib::preview", "preview: {} audio batches skipped while the preview was busy",
                a_.captions->dropped);
    }
    a_.captions.reset();  // the worker sees the feed end; fewer than a batch's samples are never sent
    a_.meter.release();
    a_.chunks.release();
  }

  ListenArgs a_;
  AudioSource source_;
  CaptureInput input_;
  std::deque<KeptPacket> kept_;
  std::optional<ResamplerState> resampler_;
  std::unique_ptr<VoiceActivityDetector> detector_;
  ChunkBacklog backlog_;
  // Holds the samples from the released position on; index 0 is the start of the session only
  // while nothing has been released.
  std::vector<std::int16_t> buf_;
  std::uint64_t cap_ = 0;
  bool continuous_ = false;

  // Rule to keep: this is at most the chunk start and the cursor, and both lie within the buffer's
  // end. Breaking it makes the unsigned index subtractions wrap.
  std::uint64_t released_ = 0;
  std::uint64_t cursor_ = 0;
  std::uint64_t chunk_start_ = 0;
  Clock::time_point last_packet_;
  bool ended_ = false;

  std::uint32_t streak_ = 0;
  std::uint64_t last_sustained_end_ = 0;
  bool sustained_seen_ = false;
  bool speech_seen_ = false;
  // Counts only after the first speech, whereas the run below also counts before it; speech resets
  // both.
  std::uint64_t silence_frames_ = 0;
  std::uint64_t nonspeech_run_ = 0;
  std::uint32_t no_speech_frames_ = 0;
  std::uint32_t no_sound_frames_ = 0;
  std::uint64_t speech_total_ = 0;
  bool hold_armed_ = false;
  bool hold_active_ = false;
  bool hold_latched_ = false;
  SharedFlag hold_stop_;
  SharedFlag hold_verdict_;
  // True when speech has been heard since the last cut; decides whether a piece is worth sending.
  bool pending_ = false;
  bool soft_pause_mark_ = false;
  bool segmented_ = false;
  bool segmenting_over_ = false;
  std::uint64_t zero_run_ = 0;
  bool sound_seen_ = false;
  bool no_signal_ = false;
  MicPhase restore_phase_ = MicPhase::awaiting;

  std::uint64_t quiet_ = 0;
  bool in_run_ = false;
  bool run_confirmed_ = false;
  std::uint64_t run_first_ = 0;
  std::uint64_t run_last_speech_ = 0;
  std::uint32_t run_speech_ = 0;
  std::uint64_t run_gap_ = 0;
  std::uint32_t run_gaps_in_a_row_ = 0;
  std::deque<ShortRun> short_runs_;
  bool boundary_open_ = false;
  bool pending_at_boundary_ = false;

  bool first_packet_ = false;
  bool first_nonzero_ = false;
  bool first_overrun_ = false;
  Clock::time_point stats_since_;
  std::uint64_t stat_frames_ = 0, stat_speech_ = 0, stat_silence_ = 0;
  float stat_peak_score_ = 0;
  std::int32_t stat_peak_amp_ = 0;
  float raw_peak_ = 0;
  std::uint64_t meter_refused_ = 0;

  bool ended_by_worker_ = false;
  bool cap_hit_ = false;
  bool device_lost_ = false;
  bool tail_speech_ = false;
  // Empty until an ending or the trimming sets it, which lets trimming tell an auto-stop's value
  // from none.
  std::optional<std::uint32_t> trailing_ms_;
  const char* device_sentence_ = nullptr;
  std::uint64_t after_cap_ = 0;
};

}  // namespace

// Blocks until the session has ended, so it belongs on a thread of its own.
std::vector<std::int16_t> listen_worker(ListenArgs args, AudioSource source) {
  Worker worker(std::move(args), std::move(source));
  return worker.run();
}

}  // namespace zidivar_lib::audio
