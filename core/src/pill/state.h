#pragma once
// The pill controller: the one record of everything the pill shows, under
// one lock, and what it knows of the overlay window and its page.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pill/events.h"

namespace zidivar_lib::pill {

enum class RestExtent : std::uint8_t { collapsed, expanded };

struct RestFace {
  RestExtent extent = RestExtent::collapsed;
  bool attention = false;
  bool operator==(const RestFace&) const = default;
};
struct SessionFace {
  std::uint64_t session_id = 0;
  SessionPhase phase = SessionPhase::starting;
  SessionCutoff cutoff = SessionCutoff::silence;
  std::optional<std::string> issue;
  std::optional<MicFallback> fallback;
  bool heard = false;  // speech was heard in this session; never sent
  bool operator==(const SessionFace&) const = default;
};
struct ResultFace {
  std::uint64_t session_id = 0;
  SessionOutcome outcome = SessionOutcome::delivered;
  StopReason reason = StopReason::explicit_;
  bool operator==(const ResultFace&) const = default;
};
using PillFace = std::variant<RestFace, SessionFace, ResultFace>;

// A page's receipt of one snapshot.
struct Receipt {
  std::string renderer_id;
  std::uint64_t revision = 0;
  bool operator==(const Receipt&) const = default;
};

// The controller's fields, with the values it starts with.
struct PillModel {
  std::optional<std::uint64_t> queued_behind;
  std::optional<std::uint64_t> peek;
  std::uint64_t summon_counter = 0;
  std::optional<std::vector<std::string>> keys;
  std::optional<std::string> renderer;
  std::optional<Receipt> acked;
  PillFace face = RestFace{};
  std::uint64_t revision = 0;
  bool pinned = false;
  bool keycaps_hidden = false;
  bool keycaps_auto_hidden = false;
  std::optional<SlotAction> slot = SlotAction::open_zemopad;
  bool continuous_listening = true;
  bool shown = false;
  StartAvailability start = StartAvailability::model_loading;
  bool operator==(const PillModel&) const = default;
};

// Thread starting for the pill's timers and its retry thread: detached named
// threads in the program; tests hold them.
using PillSpawner = std::function<std::expected<void, std::error_code>(std::string name, std::function<void()> body)>;
PillSpawner detached_threads();

struct PillController {
  static constexpr std::string_view type_name = "zidivar_lib::pill::PillController";
  std::mutex lock;
  PillModel model;  // under `lock`
  PillSpawner spawn = detached_threads();

  // Runs `f` on the model under the lock.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(lock);
    return std::forward<F>(f)(model);
  }
};

// ---- the snapshot ----

struct RestSnapshot {
  StartAvailability start = StartAvailability::ready;
  std::optional<std::vector<std::string>> shortcut;  // none: unavailable
  std::optional<SlotAction> slot;
  RestExtent extent = RestExtent::expanded;
  bool attention = false;
  bool peeked = false;
  bool operator==(const RestSnapshot&) const = default;
};
struct SessionSnapshot {
  std::uint64_t session_id = 0;
  SessionPhase phase = SessionPhase::starting;
  SessionCutoff cutoff = SessionCutoff::silence;
  std::optional<std::vector<std::string>> shortcut;
  std::optional<std::string> issue;
  std::optional<MicFallback> fallback;
  bool queued = false;
  bool operator==(const SessionSnapshot&) const = default;
};
struct ResultSnapshot {
  std::uint64_t session_id = 0;
  StopReason reason = StopReason::explicit_;
  SessionOutcome outcome = SessionOutcome::delivered;
  bool operator==(const ResultSnapshot&) const = default;
};

struct PillSnapshot {
  std::uint64_t revision = 0;
  bool pinned = false;           // presence "pinned", else "summoned"
  bool keycaps_hidden = false;   // keycaps "hidden", else "shown"
  bool keep_listening = false;   // silence "keep-listening", else "stops-on-silence"
  std::variant<RestSnapshot, SessionSnapshot, ResultSnapshot> face;
  bool operator==(const PillSnapshot&) const = default;
};

PillSnapshot current_pill_snapshot(const PillModel& model);
// Compact JSON, keys in the order the page reads them.
std::string serialize_pill_snapshot(const PillSnapshot& snapshot);
nlohmann::ordered_json to_json(const PillSnapshot& snapshot);
// "open-zemopad" or null.
nlohmann::ordered_json serialize_pill_slot(const std::optional<SlotAction>& slot);

// ---- the reducer ----

enum class WindowEffect : std::uint8_t { none, show, hide };
enum class PillChange : std::uint8_t { none, changed, resend };
enum class RetryFlag : std::uint8_t { none, retry, posted };

struct PillUpdate {
  PillChange change = PillChange::none;
  std::optional<PillSnapshot> snapshot;  // with changed or resend
  RetryFlag retry = RetryFlag::none;
};

// What one event does to the model, without touching any window: the new
// model (with `shown` as the decision sets it, the show still subject to its
// caller), the effect the window should get, and whether the snapshot must go
// out again at the same revision.
struct Reduction {
  bool accepted = false;
  PillModel model;
  WindowEffect effect = WindowEffect::none;
  bool resend = false;
};
Reduction reduce(const PillModel& old, const PillEvent& event);

// The reveal gate: the current page acknowledged the current revision.
bool reveal_gate_holds(const PillModel& model);

}  // namespace zidivar_lib::pill
