// The pill's reducer and its snapshot: pure functions of the controller's
// model, so every rule of what the pill shows is decided here and nowhere else.
#include <fmt/format.h>

#include "lib/threads.h"
#include "pill/state.h"

namespace zidivar_lib::pill {
namespace {

// Merges several lambdas into one callable, so std::visit picks the one whose parameter matches
// the alternative held. None of the visits in this file has a catch-all lambda, so a new event or
// face type fails to compile until it is handled in each of them.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

using Json = nlohmann::ordered_json;

// The keys field is written only for a registered chord, so a reader must check status first. A
// list that is present but empty still counts as registered.
Json shortcut_json(const std::optional<std::vector<std::string>>& keys) {
  Json out;
  if (keys) {
    out["status"] = "registered";
    out["keys"] = *keys;
  } else {
    out["status"] = "unavailable";
  }
  return out;
}

// The phases after the microphone work is done. Both disconnected phases lie outside this set and
// outside microphone_open, so they satisfy neither test.
bool carries_queued(SessionPhase phase) {
  return phase == SessionPhase::transcribing || phase == SessionPhase::typing || phase == SessionPhase::finalizing;
}

// Null means either another kind of face or another session's face; callers refuse the event in
// both cases. The pointer reaches into m.face and dies as soon as a different face is assigned
// there.
SessionFace* session_face_of(PillModel& m, std::uint64_t session) {
  auto* face = std::get_if<SessionFace>(&m.face);
  return face != nullptr && face->session_id == session ? face : nullptr;
}

// A session keeps its id while its result is showing. A resting pill has none, and an empty
// optional compares unequal to every id.
std::optional<std::uint64_t> face_session(const PillFace& face) {
  if (const auto* s = std::get_if<SessionFace>(&face)) return s->session_id;
  if (const auto* r = std::get_if<ResultFace>(&face)) return r->session_id;
  return std::nullopt;
}

// Both ways back from a session or its result land here: expanded, so that a later CollapseDue has
// something to collapse.
PillFace expanded_rest() { return RestFace{.extent = RestExtent::expanded, .attention = false}; }

// Which finishing rule an accepted event takes.
enum class Finish { revision_only, revision_and_window, window_only };

// The finish rule is read only when accepted is true; for a refused event its value has no effect.
struct Applied {
  bool accepted = false;
  Finish finish = Finish::revision_and_window;
};

// Signals count only while the session's phase has the microphone open. A disconnected phase is
// not one of those, so once it is entered even a later listening signal is refused, and the
// session moves on through SessionPhaseSet, a result or a release.
bool apply_mic_signal(PillModel& m, const MicSignal& e) {
  SessionFace* face = session_face_of(m, e.session_id);
  if (face == nullptr || !microphone_open(face->phase)) return false;
  SessionPhase next = SessionPhase::listening;
  switch (e.signal) {
    case MicSignalKind::disconnected: next = SessionPhase::disconnected; break;
    case MicSignalKind::disconnected_typing: next = SessionPhase::disconnected_typing; break;
    case MicSignalKind::nosignal: next = SessionPhase::nosignal; break;
    case MicSignalKind::listening: next = SessionPhase::listening; break;
    case MicSignalKind::holding: next = SessionPhase::holding; break;
    case MicSignalKind::awaiting:
      // Once speech was heard nothing puts the pill back to waiting for it.
      if (face->heard || (face->phase != SessionPhase::starting && face->phase != SessionPhase::awaiting &&
                          face->phase != SessionPhase::nosignal))
        return false;
      next = SessionPhase::awaiting;
      break;
  }
  face->phase = next;
  // This flag outlives the phase. After listening and then nosignal, an awaiting signal is still
  // refused, and the face stays at nosignal.
  if (next == SessionPhase::listening || next == SessionPhase::holding) face->heard = true;
  return true;
}

// Changes m in place and tells reduce how to finish. The handlers test their conditions before
// they write, and reduce discards the copy on refusal anyway.
Applied apply(PillModel& m, const PillEvent& event) {
  // For loaded settings: the snapshot may get a new revision, but the window is neither shown nor
  // hidden until a later event, such as WindowRecheck, repeats that decision.
  constexpr Applied B{true, Finish::revision_only};
  constexpr Applied W{true, Finish::revision_and_window};
  // For renderer messages and rechecks: the revision must hold still here, or a receipt would be
  // outdated by its own arrival.
  constexpr Applied G{true, Finish::window_only};
  constexpr Applied refused{false, Finish::revision_and_window};
  return std::visit(
      Overloaded{
          [&](const PinnedLoaded& e) { m.pinned = e.pinned; return B; },
          [&](const PinnedSet& e) {
            m.pinned = e.pinned;
            // Without this, unpinning a resting pill during a summon would leave it visible. It
            // also makes the SummonEnded still due for that summon a refused event.
            m.peek.reset();
            return W;
          },
          [&](const SlotLoaded& e) { m.slot = e.slot; return B; },
          [&](const SlotSet& e) { m.slot = e.slot; return W; },
          [&](const SilenceLoaded& e) { m.continuous_listening = e.zero; return B; },
          [&](const SilenceSet& e) { m.continuous_listening = e.zero; return W; },
          [&](const KeycapsLoaded& e) {
            m.keycaps_hidden = !e.shown;
            m.keycaps_auto_hidden = e.auto_hidden;
            return B;
          },
          [&](const KeycapsSet& e) { m.keycaps_hidden = !e.shown; return W; },
          [&](const SessionOpened& e) {
            // Equal ids are refused too: while 5 is on the pill, as a session or as its result, 4
            // and 5 are turned away and 6 takes over. At rest there is no id to compare with, so
            // any session may open.
            const auto current = face_session(m.face);
            // A late event of an older dictation never takes the pill from a newer one.
            if (current && e.session_id <= *current) return refused;
            m.face = SessionFace{.session_id = e.session_id, .phase = SessionPhase::starting, .cutoff = e.cutoff};
            m.peek.reset();
            return W;
          },
          [&](const SessionPhaseSet& e) {
            // Microphone phases come through MicSignal alone, so this event cannot reopen a
            // microphone. The phase being left is not checked: a session may go from awaiting or
            // disconnected straight to transcribing.
            if (!carries_queued(e.phase)) return refused;
            SessionFace* face = session_face_of(m, e.session_id);
            if (face == nullptr) return refused;
            face->phase = e.phase;
            return W;
          },
          [&](const MicSignal& e) { return apply_mic_signal(m, e) ? W : refused; },
          [&](const QueuedSet& e) {
            // Turning the mark on needs the session to be on the pill and past its microphone
            // phases.
            if (e.queued) {
              SessionFace* face = session_face_of(m, e.session_id);
              if (face == nullptr || !carries_queued(face->phase)) return refused;
              m.queued_behind = e.session_id;
              return W;
            }
            // Turning it off looks at the stored id and not at the face, so the mark for session 7
            // can still be cleared after session 8 has taken the pill.
            if (m.queued_behind != e.session_id) return refused;
            m.queued_behind.reset();
            return W;
          },
          [&](const MicFallbackSet& e) {
            // A fallback concerns a microphone in use, so it is refused once the phase has left
            // the open ones; a second one replaces the first.
            SessionFace* face = session_face_of(m, e.session_id);
            if (face == nullptr || !microphone_open(face->phase)) return refused;
            face->fallback = e.fallback;
            return W;
          },
          [&](const IssueRaised& e) {
            // Unlike a fallback, an issue is taken in any phase. A later message overwrites an
            // earlier one, and the result face drops it.
            SessionFace* face = session_face_of(m, e.session_id);
            if (face == nullptr) return refused;
            face->issue = e.message;
            return W;
          },
          [&](const SessionResult& e) {
            // A session settles once: after the first result the face is no longer a SessionFace,
            // so a second result for the same id is refused.
            if (session_face_of(m, e.session_id) == nullptr) return refused;
            m.face = ResultFace{.session_id = e.session_id, .outcome = e.outcome, .reason = e.reason};
            return W;
          },
          [&](const ResultExpired& e) {
            // The revision ties the expiry to the snapshot it was meant for. If the result showed
            // at revision 12 and hiding the keycaps made it 13, ResultExpired carrying 12 is stale
            // and does nothing.
            const auto* face = std::get_if<ResultFace>(&m.face);
            if (e.revision != m.revision || face == nullptr || face->session_id != e.session_id) return refused;
            m.face = expanded_rest();
            return W;
          },
          [&](const SessionReleased& e) {
            // Accepts a running session as well as its result, so a session can go back to rest
            // without a result having been shown.
            if (face_session(m.face) != e.session_id) return refused;
            m.face = expanded_rest();
            return W;
          },
          [&](const ShortcutPressed&) {
            // Expands a resting pill but does not summon it: with no peek set, an unpinned pill
            // stays hidden. On an already expanded pill the event is accepted and the revision
            // stays put.
            auto* face = std::get_if<RestFace>(&m.face);
            if (face == nullptr) return refused;
            face->extent = RestExtent::expanded;
            return W;
          },
          [&](const CollapseDue& e) {
            // Anything that changed the snapshot since the collapse was scheduled has moved the
            // revision, which cancels this collapse. For an unpinned pill the collapsed extent
            // never reaches the snapshot, so no new revision follows.
            auto* face = std::get_if<RestFace>(&m.face);
            if (e.revision != m.revision || face == nullptr || face->extent != RestExtent::expanded) return refused;
            face->extent = RestExtent::collapsed;
            return W;
          },
          [&](const Summoned&) {
            // Session and result faces are visible already, so there is nothing to summon.
            auto* face = std::get_if<RestFace>(&m.face);
            if (face == nullptr) return refused;
            face->extent = RestExtent::expanded;
            // A pinned pill is on screen anyway, so the summons draws attention to it; an unpinned
            // one becomes visible through a peek instead.
            if (m.pinned) {
              face->attention = true;
            } else {
              // Each peek gets a fresh token, so the end of an older summon cannot close a newer
              // one: after summons 4 and 5, SummonEnded(4) is refused. The counter is not reset
              // when the peek is, which keeps tokens from being reused.
              m.summon_counter += 1;
              m.peek = m.summon_counter;
              face->attention = false;
            }
            return W;
          },
          [&](const SummonEnded& e) {
            // With no peek open the optional is empty and differs from any token, so a repeated
            // end is refused as well.
            if (m.peek != e.token) return refused;
            m.peek.reset();
            return W;
          },
          [&](const AttentionDue& e) {
            // Follows the same revision rule as the collapse; clearing the flag changes the
            // resting snapshot and so gives it a new revision.
            auto* face = std::get_if<RestFace>(&m.face);
            if (e.revision != m.revision || face == nullptr || !face->attention) return refused;
            face->attention = false;
            return W;
          },
          [&](const RendererSynced& e) {
            // A new renderer has drawn nothing yet, so the previous receipt must not vouch for it.
            // The same renderer syncing again keeps its receipt.
            if (m.renderer != e.renderer_id) m.acked.reset();
            m.renderer = e.renderer_id;
            return G;
          },
          [&](const Rendered& e) {
            // A receipt counts only from the current renderer and for the current revision.
            // Accepting it can satisfy the reveal gate, so this is often the event on which a
            // waiting window is shown.
            if (m.renderer != e.renderer_id || e.revision != m.revision) return refused;
            m.acked = Receipt{e.renderer_id, e.revision};
            return G;
          },
          [&](const ShortcutChanged& e) { m.keys = e.keys; return W; },
          [&](const StartAvailabilitySet& e) { m.start = e.start; return W; },
          [&](const WindowRecheck&) { return G; },
      },
      event);
}

// Says whether the window ought to be up, whereas m.shown says what was last decided. The two
// differ while a reveal waits for its receipt.
bool should_be_visible(const PillModel& m) {
  return m.pinned || !std::holds_alternative<RestFace>(m.face) || m.peek.has_value();
}

// Leaves only the content to compare, so the number itself can never count as a change.
PillSnapshot without_revision(PillSnapshot s) {
  s.revision = 0;
  return s;
}

}  // namespace

// The caller learns only whether the thread started, as success or an error code; whatever
// spawn_thread hands back on success is let go when the lambda returns.
PillSpawner detached_threads() {
  return [](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
    auto started = spawn_thread(std::move(name), std::move(body));
    if (!started) return std::unexpected(started.error());
    return {};
  };
}

// These strings go into the serialized snapshot as well as the logs, so renaming one changes what
// readers of the JSON receive. The return after the switch covers a value outside the enumerators.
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

// Matching is exact and case-sensitive. Session phases that are not microphone signals, such as
// "starting" or "typing", yield none.
std::optional<MicSignalKind> mic_signal_from_name(std::string_view name) {
  if (name == "disconnected") return MicSignalKind::disconnected;
  if (name == "disconnected-typing") return MicSignalKind::disconnected_typing;
  if (name == "awaiting") return MicSignalKind::awaiting;
  if (name == "nosignal") return MicSignalKind::nosignal;
  if (name == "listening") return MicSignalKind::listening;
  if (name == "holding") return MicSignalKind::holding;
  return std::nullopt;
}

std::string_view start_name(StartAvailability start) {
  return start == StartAvailability::ready ? "ready" : "model-loading";
}

std::string_view outcome_name(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::delivered: return "delivered";
    case SessionOutcome::nothing_heard: return "nothing-heard";
    case SessionOutcome::no_sound: return "no-sound";
    case SessionOutcome::unconfirmed: return "unconfirmed";
    case SessionOutcome::problem: return "problem";
  }
  return "problem";
}

// MicSignal is printed with its number in MicSignalKind, not with a name: listening for session 3
// reads MicSignal(3, 4), although listening is number 3 in SessionPhase.
std::string describe(const PillEvent& event) {
  auto on = [](bool b) { return b ? "on" : "off"; };
  return std::visit(
      Overloaded{
          [&](const PinnedLoaded& e) { return fmt::format("PinnedLoaded({})", on(e.pinned)); },
          [&](const PinnedSet& e) { return fmt::format("PinnedSet({})", on(e.pinned)); },
          [&](const SlotLoaded& e) { return fmt::format("SlotLoaded({})", e.slot ? "open-zemopad" : "empty"); },
          [&](const SlotSet& e) { return fmt::format("SlotSet({})", e.slot ? "open-zemopad" : "empty"); },
          [&](const SilenceLoaded& e) { return fmt::format("SilenceLoaded({})", e.zero ? "zero" : "non-zero"); },
          [&](const SilenceSet& e) { return fmt::format("SilenceSet({})", e.zero ? "zero" : "non-zero"); },
          [&](const KeycapsLoaded& e) {
            return fmt::format("KeycapsLoaded({}, {})", e.shown ? "shown" : "hidden", on(e.auto_hidden));
          },
          [&](const KeycapsSet& e) { return fmt::format("KeycapsSet({})", e.shown ? "shown" : "hidden"); },
          [&](const SessionOpened& e) { return fmt::format("SessionOpened({}, {})", e.session_id, cutoff_name(e.cutoff)); },
          [&](const SessionPhaseSet& e) {
            return fmt::format("SessionPhaseSet({}, {})", e.session_id, phase_name(e.phase));
          },
          [&](const MicSignal& e) { return fmt::format("MicSignal({}, {})", e.session_id, static_cast<int>(e.signal)); },
          [&](const QueuedSet& e) { return fmt::format("QueuedSet({}, {})", e.session_id, on(e.queued)); },
          [&](const MicFallbackSet& e) { return fmt::format("MicFallbackSet({})", e.session_id); },
          [&](const IssueRaised& e) { return fmt::format("IssueRaised({})", e.session_id); },
          [&](const SessionResult& e) {
            return fmt::format("SessionResult({}, {}, {})", e.session_id, stop_reason_name(e.reason),
                               outcome_name(e.outcome));
          },
          [&](const ResultExpired& e) { return fmt::format("ResultExpired({}, {})", e.session_id, e.revision); },
          [&](const SessionReleased& e) { return fmt::format("SessionReleased({})", e.session_id); },
          [&](const ShortcutPressed&) { return std::string("ShortcutPressed"); },
          [&](const CollapseDue& e) { return fmt::format("CollapseDue({})", e.revision); },
          [&](const Summoned&) { return std::string("Summoned"); },
          [&](const SummonEnded& e) { return fmt::format("SummonEnded({})", e.token); },
          [&](const AttentionDue& e) { return fmt::format("AttentionDue({})", e.revision); },
          [&](const RendererSynced&) { return std::string("RendererSynced"); },
          [&](const Rendered& e) { return fmt::format("Rendered({})", e.revision); },
          [&](const ShortcutChanged& e) { return fmt::format("ShortcutChanged({})", e.keys ? "registered" : "none"); },
          [&](const StartAvailabilitySet& e) { return fmt::format("StartAvailabilitySet({})", start_name(e.start)); },
          [&](const WindowRecheck&) { return std::string("WindowRecheck"); },
      },
      event);
}

// What is copied here decides what counts as a change. The renderer, its receipt, the shown flag
// and the summon counter are left out, so they do not move the revision.
PillSnapshot current_pill_snapshot(const PillModel& m) {
  PillSnapshot s{.revision = m.revision,
                 .pinned = m.pinned,
                 .keycaps_hidden = m.keycaps_hidden,
                 .keep_listening = m.continuous_listening};
  std::visit(Overloaded{
                 [&](const RestFace& f) {
                   // Start availability and the slot appear on the resting face alone. Changing
                   // either during a session gives no new revision; the new value shows up once
                   // the pill rests.
                   s.face = RestSnapshot{.start = m.start,
                                         .shortcut = m.keys,
                                         .slot = m.slot,
                                         // An unpinned resting pill is only ever seen expanded.
                                         .extent = m.pinned ? f.extent : RestExtent::expanded,
                                         .attention = f.attention,
                                         .peeked = m.peek.has_value()};
                 },
                 [&](const SessionFace& f) {
                   // The queued mark is checked against this session and its phase, because the
                   // model may still hold the mark of an earlier session.
                   s.face = SessionSnapshot{.session_id = f.session_id,
                                            .phase = f.phase,
                                            .cutoff = f.cutoff,
                                            .shortcut = m.keys,
                                            .issue = f.issue,
                                            .fallback = f.fallback,
                                            .queued = m.queued_behind == f.session_id && carries_queued(f.phase)};
                 },
                 [&](const ResultFace& f) {
                   s.face = ResultSnapshot{.session_id = f.session_id, .reason = f.reason, .outcome = f.outcome};
                 },
             },
             m.face);
  return s;
}

Json serialize_pill_slot(const std::optional<SlotAction>& slot) {
  return slot ? Json("open-zemopad") : Json(nullptr);
}

// The ordered JSON type keeps keys in the order they are assigned, so moving these lines changes
// the text produced.
Json to_json(const PillSnapshot& s) {
  Json out;
  out["revision"] = s.revision;
  // "summoned" means just not pinned; it is also written while the pill is hidden or showing a
  // session.
  out["presence"] = s.pinned ? "pinned" : "summoned";
  out["keycaps"] = s.keycaps_hidden ? "hidden" : "shown";
  out["silence"] = s.keep_listening ? "keep-listening" : "stops-on-silence";
  Json face;
  std::visit(Overloaded{
                 [&](const RestSnapshot& f) {
                   face["face"] = "rest";
                   face["start"] = start_name(f.start);
                   face["shortcut"] = shortcut_json(f.shortcut);
                   face["slot"] = serialize_pill_slot(f.slot);
                   face["extent"] = f.extent == RestExtent::expanded ? "expanded" : "collapsed";
                   face["attention"] = f.attention;
                   face["peeked"] = f.peeked;
                 },
                 [&](const SessionSnapshot& f) {
                   face["face"] = "session";
                   face["session_id"] = f.session_id;
                   face["phase"] = phase_name(f.phase);
                   face["cutoff"] = cutoff_name(f.cutoff);
                   face["shortcut"] = shortcut_json(f.shortcut);
                   // Issue and fallback are written for every session face, as null when there is
                   // none, so a reader can count on both keys being there.
                   if (f.issue) {
                     face["issue"] = Json{{"message", *f.issue}};
                   } else {
                     face["issue"] = nullptr;
                   }
                   if (f.fallback) {
                     Json fallback;
                     fallback["chosen"] = f.fallback->chosen;
                     fallback["using"] = f.fallback->using_ ? Json(*f.fallback->using_) : Json(nullptr);
                     face["fallback"] = std::move(fallback);
                   } else {
                     face["fallback"] = nullptr;
                   }
                   face["queued"] = f.queued;
                 },
                 [&](const ResultSnapshot& f) {
                   face["face"] = "result";
                   face["session_id"] = f.session_id;
                   face["reason"] = stop_reason_name(f.reason);
                   face["outcome"] = outcome_name(f.outcome);
                 },
             },
             s.face);
  out["face"] = std::move(face);
  return out;
}

// The -1 asks for compact text on one line, and the false leaves non-ASCII characters as UTF-8
// instead of escaping them.
std::string serialize_pill_snapshot(const PillSnapshot& snapshot) {
  // Names and messages may carry any text; invalid UTF-8 is replaced, never a failure.
  return to_json(snapshot).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Holds when the current renderer has confirmed the current revision. Each new revision therefore
// closes the gate until the next receipt arrives.
bool reveal_gate_holds(const PillModel& m) {
  return m.renderer && m.acked && m.acked->renderer_id == *m.renderer && m.acked->revision == m.revision;
}

// Works on a copy of the model in a fixed order: apply the event, settle the revision, decide on
// the window, then decide on a resend. The caller gets the new model and must carry out the effect
// and the resend itself.
Reduction reduce(const PillModel& old, const PillEvent& event) {
  Reduction r;
  PillModel m = old;
  const Applied applied = apply(m, event);
  r.accepted = applied.accepted;
  if (!applied.accepted) {
    m = old;
  } else {
    if (applied.finish != Finish::window_only) {
      // An event that leaves the content as it was, such as SlotSet with the slot already set,
      // keeps the revision, so pending receipts and expiries stay valid.
      if (without_revision(current_pill_snapshot(old)) != without_revision(current_pill_snapshot(m)))
        m.revision = old.revision + 1;
    }
    if (applied.finish != Finish::revision_only) {
      // This must follow the revision step, since the gate compares with the new number. Summoning
      // a hidden pill acknowledged at 7 makes revision 8; the gate fails and nothing is shown.
      // Rendered for 8 then opens it, and show is returned.
      const bool visible = should_be_visible(m);
      if (visible != m.shown) {
        // Hiding needs no receipt, as no drawn content has to be ready for it.
        if (!visible) {
          r.effect = WindowEffect::hide;
          m.shown = false;
        } else if (reveal_gate_holds(m)) {
          r.effect = WindowEffect::show;
          m.shown = true;
        }
      }
    }
  }
  // A raised revision already marks the snapshot as new, so a resend is considered only when the
  // number stayed the same. Refused events reach this point too.
  if (m.revision == old.revision) {
    if (const auto* receipt = std::get_if<Rendered>(&event)) {
      // The current renderer reported some other revision, say 7 while the model is at 8, so it
      // needs the snapshot again. Receipts from a replaced renderer ask for nothing.
      r.resend = m.renderer && *m.renderer == receipt->renderer_id && receipt->revision != m.revision;
    } else {
      // A window that is up without a matching receipt is showing something unconfirmed. This
      // happens when a new renderer syncs while the pill is visible.
      r.resend = m.shown && !reveal_gate_holds(m);
    }
  }
  r.model = std::move(m);
  return r;
}

}  // namespace zidivar_lib::pill
