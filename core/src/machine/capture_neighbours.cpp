/*
 * Lets the capture side reach the machine, the verdict and the pill through one interface, mostly
 * by forwarding its calls with the session id. An automatic stop is posted to the event loop and
 * applied there later; the other calls go ahead on the caller's own thread. The object keeps
 * references to the app and its verdict, so both must outlive it.
 */
#include "machine/capture_neighbours.h"

#include "machine/machine.h"
#include "machine/neighbours.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "verdict/verdict.h"

namespace zidivar_lib::machine {
namespace {

class CaptureNeighbours final : public audio::Neighbours {
 public:
  // The verdict is looked up once, and state() panics if it is not registered yet, so registration
  // has to come first.
  explicit CaptureNeighbours(App& app) : app_(app), verdict_(app.state().state<verdict::DeliveryVerdict>()) {}

  std::expected<void, std::string> post_auto_stop(std::uint64_t session, state::AppState target_state,
                                                  std::uint32_t trailing_silence_ms) override {
    // The closure holds the app pointer and a copy of the request but not `this`, so it does not
    // depend on this object when it runs. Success means only that the stop was queued.
    if (app_.post([app = &app_, request = AutoStopRequest{session, target_state, trailing_silence_ms}] {
          apply_auto_stop(*app, request);
        }))
      return {};
    return std::unexpected("the event loop is not running");
  }

  std::optional<audio::DeliveryGuard> hold_delivery_activity(std::uint64_t session) override {
    return verdict::hold_delivery_activity(app_.state(), session);
  }
  bool count_undecided_delivery(std::uint64_t session) override { return verdict::count_undecided(verdict_, session); }
  void settle_undecided_delivery(std::uint64_t session) override { verdict::settle_undecided(verdict_, session); }
  void with_pending_reports(const std::function<void(audio::ReportQueue&)>& f) override {
    verdict::with_pending_reports(app_.state(), f);
  }
  void spawn_session_report() override { verdict::spawn_session_report(app_.state()); }

  void pill_mic_phase(std::uint64_t session, std::string_view phase) override {
    // A phase name that maps to no signal is dropped and the pill stays as it is.
    if (const auto signal = pill::mic_signal_from_name(phase)) pill::pill_update(app_, pill::MicSignal{session, *signal});
  }
  void pill_mic_fallback(std::uint64_t session, const std::string& chosen,
                         const std::optional<std::string>& using_) override {
    pill::pill_update(app_, pill::MicFallbackSet{pill::MicFallback{chosen, using_}, session});
  }

  void file_problem_row(std::uint64_t session, std::string sentence) override {
    file_session_failure(app_, session, sentence);
  }

 private:
  App& app_;
  verdict::DeliveryVerdict& verdict_;
};

}  // namespace

std::shared_ptr<audio::Neighbours> capture_neighbours(App& app) { return std::make_shared<CaptureNeighbours>(app); }

}  // namespace zidivar_lib::machine
