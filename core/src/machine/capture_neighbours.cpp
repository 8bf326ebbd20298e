#include "machine/capture_neighbours.h"

#include "machine/machine.h"
#include "machine/neighbours.h"
#include "platform/shell.h"
#include "verdict/verdict.h"

namespace zidivar_lib::machine {
namespace {

class CaptureNeighbours final : public audio::Neighbours {
 public:
  explicit CaptureNeighbours(App& app) : app_(app), verdict_(app.state().state<verdict::DeliveryVerdict>()) {}

  std::expected<void, std::string> post_auto_stop(std::uint64_t session, state::AppState target_state,
                                                  std::uint32_t trailing_silence_ms) override {
    if (app_.post([app = &app_, request = AutoStopRequest{session, target_state, trailing_silence_ms}] {
          apply_auto_stop(*app, request);
        }))
      return {};
    return std::unexpected("the event loop is not running");
  }

  std::optional<audio::DeliveryGuard> hold_delivery_activity(std::uint64_t session) override {
    if (!verdict::count_undecided(verdict_, session)) return std::nullopt;
    return audio::DeliveryGuard([v = &verdict_, session] {
      v->with([&](verdict::SessionVerdict& r) {
        if (r.session_id == session && r.undecided > 0) --r.undecided;
      });
      v->wake_all();
    });
  }

  bool count_undecided_delivery(std::uint64_t session) override { return verdict::count_undecided(verdict_, session); }
  void settle_undecided_delivery(std::uint64_t session) override { verdict::settle_undecided(verdict_, session); }

  // Until delivery keeps its own queue, a report row is filed at once.
  void with_pending_reports(const std::function<void(audio::ReportQueue&)>& f) override {
    struct Queue final : audio::ReportQueue {
      CaptureNeighbours& owner;
      explicit Queue(CaptureNeighbours& o) : owner(o) {}
      void raise_outcome(std::uint64_t session, audio::OutcomeLevel level) override {
        verdict::raise_verdict(owner.verdict_, session, level);
      }
      void queue_session_report(audio::ReportRow row) override {
        neighbours()->file_error_row(owner.app_, row.sentence, row.severity == audio::RowSeverity::notice);
      }
    } queue(*this);
    f(queue);
  }
  void spawn_session_report() override {}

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
