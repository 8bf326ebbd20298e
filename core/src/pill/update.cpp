#include "pill/update.h"

#include <fmt/format.h>

#include "lib/seam.h"

namespace zidivar_lib::pill {
namespace {

Seam<PillUpdater>& updater_seam() {
  static Seam<PillUpdater> seam;
  return seam;
}
Seam<RevisionReader>& revision_seam() {
  static Seam<RevisionReader> seam;
  return seam;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view phase_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::starting: return "starting";
    case SessionPhase::awaiting: return "awaiting";
    case SessionPhase::nosignal: return "nosignal";
    case SessionPhase::listening: return "listening";
    case SessionPhase::holding: return "holding";
    case SessionPhase::disconnected: return "disconnected";
    case SessionPhase::disconnected_typing: return "disconnected-typing";
    case SessionPhase::transcribing: return "transcribing";
    case SessionPhase::typing: return "typing";
    case SessionPhase::finalizing: return "finalizing";
  }
  return "starting";
}

std::string_view cutoff_name(SessionCutoff cutoff) {
  return cutoff == SessionCutoff::silence ? "silence" : "explicit-stop";
}

std::string describe(const PillEvent& event) {
  return std::visit(
      Overloaded{
          [](const ShortcutPressed&) { return std::string("ShortcutPressed"); },
          [](const QueuedSet& e) { return fmt::format("QueuedSet({}, {})", e.session_id, e.queued ? "on" : "off"); },
          [](const SessionOpened& e) { return fmt::format("SessionOpened({}, {})", e.session_id, cutoff_name(e.cutoff)); },
          [](const SessionPhaseSet& e) {
            return fmt::format("SessionPhaseSet({}, {})", e.session_id, phase_name(e.phase));
          },
          [](const SessionReleased& e) { return fmt::format("SessionReleased({})", e.session_id); },
          [](const MicSignal& e) { return fmt::format("MicSignal({}, {})", e.session_id, phase_name(e.signal)); },
          [](const IssueRaised& e) { return fmt::format("IssueRaised({})", e.session_id); },
          [](const SilenceSet& e) { return fmt::format("SilenceSet({})", e.zero ? "zero" : "non-zero"); },
          [](const KeycapsSet& e) { return fmt::format("KeycapsSet({})", e.shown ? "shown" : "hidden"); },
          [](const SessionResult& e) {
            return fmt::format("SessionResult({}, {}, {})", e.session_id, stop_reason_name(e.reason),
                               static_cast<int>(e.outcome));
          },
      },
      event);
}

void set_pill_updater(PillUpdater updater) { updater_seam().install(std::move(updater)); }
void set_revision_reader(RevisionReader reader) { revision_seam().install(std::move(reader)); }

void pill_update(platform::App& app, const PillEvent& event) {
  if (auto updater = updater_seam().current()) (*updater)(app, event);
}

std::uint64_t current_pill_revision(platform::App& app) {
  if (auto reader = revision_seam().current()) return (*reader)(app);
  return 0;
}

bool pill_updater_installed() { return updater_seam().current() != nullptr; }
bool revision_reader_installed() { return revision_seam().current() != nullptr; }

}  // namespace zidivar_lib::pill
