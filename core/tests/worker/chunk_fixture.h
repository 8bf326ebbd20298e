#pragma once
// The chunk worker in a running program's state: the start-up registry, a
// data folder of its own, a loaded model, and a delivery that writes down
// every call and answers what the test scripts. Everything the worker does
// that leaves the process (events, the pill, deliveries) lands in one ordered
// list of effects.
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/chunk.h"
#include "history/ring.h"
#include "history/state.h"
#include "lib/app_handle.h"
#include "lib/app_state.h"
#include "app/startup.h"
#include "machine/machine_fixture.h"
#include "pill/update.h"
#include "session_open/capture.h"
#include "settings/state.h"
#include "support/temp_dir.h"
#include "transcribe/transcriber.h"
#include "verdict/verdict.h"
#include "worker/chunk_worker.h"

namespace zidivar_test {

using zidivar_lib::worker::BreakCount;
using zidivar_lib::worker::DictationFailure;
using zidivar_lib::worker::FailureKind;
using zidivar_lib::worker::InjectResult;

// The delivery as the worker reaches it: each call noted as
// "inject {session} {leading}|{text}|{trailing}", answered from `answers`
// (Typed once they run out). Failures that reach the user get the sentence
// "sentence: {debug name}"; those that withhold text also a headline.
class RecordingDelivery {
 public:
  explicit RecordingDelivery(MachineApp& app) : app_(app) {}

  std::deque<InjectResult> answers;
  std::chrono::milliseconds paste_wait{0};
  std::atomic<bool> throw_on_inject{false};

  zidivar_lib::worker::DeliverySeam seam() {
    zidivar_lib::worker::DeliverySeam d;
    d.inject_for_session = [this](zidivar_lib::platform::App&, std::uint64_t session, const std::string& text,
                                  BreakCount leading, BreakCount trailing) {
      app_.note(fmt::format("inject {} {}|{}|{}", session, static_cast<int>(leading), text,
                            static_cast<int>(trailing)));
      if (throw_on_inject) throw std::runtime_error("delivery fault");
      std::lock_guard guard(mutex_);
      if (answers.empty()) return InjectResult::typed();
      InjectResult next = answers.front();
      answers.pop_front();
      return next;
    };
    d.wait_for_paste_read = [this](std::optional<zidivar_lib::InjectMode> mode, std::uint64_t session) {
      app_.note(fmt::format("wait {} {}", session, mode ? (*mode == zidivar_lib::InjectMode::paste ? "paste" : "type")
                                                        : "unknown"));
      return paste_wait;
    };
    d.delivery_notice_text = [](const DictationFailure& f) -> std::optional<std::string> {
      switch (f.kind) {
        case FailureKind::NoAudio:
        case FailureKind::NoSpeech:
        case FailureKind::Hallucination:
        case FailureKind::PromptEcho:
        case FailureKind::EmptyAfterTransforms: return std::nullopt;
        default: return "sentence: " + zidivar_lib::worker::failure_debug_name(f);
      }
    };
    d.notice_headline = [](const DictationFailure& f) -> std::optional<zidivar_lib::notice::NoticeCard> {
      if (f.kind < FailureKind::TooLateToInject) return std::nullopt;
      return zidivar_lib::notice::NoticeCard{.headline = "Not typed"};
    };
    d.record_outcome = [this](zidivar_lib::platform::App&, std::uint64_t session, const DictationFailure& f,
                              const std::optional<std::string>& row, const std::string& sentence) {
      app_.note(fmt::format("outcome {} {} row={} '{}'", session, zidivar_lib::worker::failure_debug_name(f),
                            row ? "yes" : "none", sentence));
    };
    d.raise_notice = [this](zidivar_lib::platform::App&, const std::string& sentence,
                            const zidivar_lib::notice::NoticeCard& card, const std::string&) {
      app_.note(fmt::format("notice '{}' '{}'", card.headline, sentence));
    };
    return zidivar_lib::worker::complete(std::move(d));
  }

 private:
  MachineApp& app_;
  std::mutex mutex_;
};

class ChunkWorkerFixture : public ::testing::Test {
 public:
  ChunkWorkerFixture() : app(state), delivery(app) {
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    zidivar_lib::register_startup_state(state, machine_test_feed());
    state.manage<zidivar_lib::AppHandle>(app);
    state.manage<zidivar_lib::transcribe::Transcriber>();
    zidivar_lib::pill::set_pill_updater([this](zidivar_lib::platform::App&, const zidivar_lib::pill::PillEvent& e) {
      app.note("pill " + zidivar_lib::pill::describe(e));
    });
  }
  ~ChunkWorkerFixture() override { zidivar_lib::pill::set_pill_updater(nullptr); }

  void load_engine(std::shared_ptr<const zidivar_lib::transcribe::SpeechEngine> engine) {
    state.state<zidivar_lib::transcribe::Transcriber>().loaded->set(
        zidivar_lib::transcribe::LoadedModel{{}, std::move(engine)});
  }

  // The session opened aimed at an unknown application, pasting (breaks
  // deliverable) or typing; its verdict describes it.
  void open_session(std::uint64_t session, zidivar_lib::InjectMode method = zidivar_lib::InjectMode::paste,
                    bool punctuation_off = false) {
    auto snapshot = std::make_shared<zidivar_lib::CaptureSnapshot>();
    snapshot->routing.method = method;
    snapshot->routing.session_id = session;
    snapshot->target.session_id = session;
    snapshot->style.typed = method == zidivar_lib::InjectMode::type;
    snapshot->style.strip_punctuation = punctuation_off;
    state.state<zidivar_lib::CaptureApp>().set(std::move(snapshot));
    zidivar_lib::verdict::begin_session(state.state<zidivar_lib::verdict::DeliveryVerdict>(), session);
  }

  void format_as_i_speak(bool on) {
    state.state<zidivar_lib::settings::TransformState>().with(
        [&](zidivar_lib::transforms::TransformConfig& c) { c.spoken_punctuation = on; });
  }

  std::vector<zidivar_lib::history::HistoryEntry> rows() {
    return zidivar_lib::history::history_snapshot(state.state<zidivar_lib::history::History>());
  }

  // The effects that contain `piece`, in order.
  std::vector<std::string> effects_with(const std::string& piece) {
    std::vector<std::string> out;
    for (const std::string& e : app.effects())
      if (e.find(piece) != std::string::npos) out.push_back(e);
    return out;
  }

  TempDir data_home;
  zidivar_lib::StateRegistry state;
  MachineApp app;
  RecordingDelivery delivery;
};

}  // namespace zidivar_test
