/*
 * Keeps running totals of dictated words, sessions, time and fixes, stores them as JSON and
 * derives figures such as time saved and the pending milestone. Updates go through change(), which
 * edits the record under its lock, raises the generation and hands back a copy. save_stats() then
 * writes that copy under the separate `written` lock, so slow disk work does not hold up readers
 * of the figures. The generation settles which copy may reach the file when several savers
 * overlap.
 */
#include "stats/stats.h"

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

#include "history/ring.h"
#include "lib/atomic_write.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "models/json_reader.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "settings/persist_seam.h"

namespace zidivar_lib::stats {
namespace {

constexpr std::string_view target = "zidivar_lib::stats";
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Must stay in ascending order: get_stats() walks it from the back to find the highest one
// reached.
constexpr std::array<std::uint64_t, 8> milestones = {1000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000};

namespace json = models::json_reader;

// Adds without wrapping: the test subtracts first, so it cannot overflow itself. Adding 1 to the
// maximum gives the maximum.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }

std::string type_error(std::string_view text, const json::Node& n, std::string_view expected) {
  return json::located(text, n.end,
                       "invalid type: " + std::string(json::kind_name(n.kind)) + ", expected " + std::string(expected));
}

std::expected<std::uint64_t, std::string> need_u64(std::string_view text, const json::Node& n) {
  if (n.kind != json::Node::Kind::unsigned_integer) return std::unexpected(type_error(text, n, "u64"));
  return n.number;
}

// The year comes first and the fields are zero-padded, so the dates sort as text in calendar
// order. The ten characters and the terminator fit the buffer.
std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

// Writes a copy unless a newer one (or a reset) already reached the disk, so
// the file never goes back to older figures however the savers interleave.
void save_stats(settings::StatsState& stats, const StatsData& copy, std::uint64_t generation) {
  // The lock is held from the check through the write, so no other saver can slip in between the
  // two.
  stats.written.with([&](std::uint64_t& written) {
    // If generation 8 is written before 7 gets the lock, `written` is 8 and the saver holding 7
    // leaves without touching the file.
    if (generation <= written) return;
    const auto path = stats_file_path();
    if (!path) {
      log::warn(target, "stats: save skipped \u2014 no app_local_data_dir");
      return;
    }
    if (const std::error_code error = platform::create_private_folders(path->parent_path())) {
      log::warn(target, "stats: mkdir {} failed: {}", redact::elided_path(path->parent_path()), io_error_text(error));
      return;
    }
    if (auto done = atomic_write(*path, serialize_stats(copy)); !done) {
      log::warn(target, "stats: write {} failed: {}", redact::elided_path(*path), done.error().text());
      return;
    }
    // Advanced only after a successful write, so a failed save does not block later ones. The next
    // copy holds the complete totals, including what the failed one carried.
    written = generation;
    log::debug(target, "stats: wrote {}", redact::elided_path(*path));
  });
}

// Changes the figures under the lock and answers the copy to save with its generation.
template <class F>
std::pair<StatsData, std::uint64_t> change(settings::StatsState& stats, F&& f) {
  return stats.stats.with([&](settings::StatsRecord& record) {
    if (!record.data) record.data = std::make_shared<StatsData>();
    f(record);
    // Raised under the same lock as the edit, so a higher generation means a later state of the
    // figures.
    ++record.generation;
    return std::pair{*record.data, record.generation};
  });
}

}  // namespace

std::optional<std::filesystem::path> stats_file_path() {
  auto data = platform::data_dir_from_environment();
  if (!data) return std::nullopt;
  return *data / stats_file_name;
}

std::string serialize_stats(const StatsData& d) {
  nlohmann::ordered_json per_day = nlohmann::ordered_json::object();
  for (const auto& [date, words] : d.per_day) per_day[date] = words;
  nlohmann::ordered_json out = {
      {"total_words", d.total_words},
      {"total_sessions", d.total_sessions},
      {"total_dictation_ms", d.total_dictation_ms},
      {"per_day", per_day},
      {"first_recorded_ms", d.first_recorded_ms ? nlohmann::ordered_json(*d.first_recorded_ms) : nullptr},
      {"acknowledged_word_milestone", d.acknowledged_word_milestone},
      {"total_fixes", d.total_fixes},
  };
  return out.dump(2);
}

// Unknown keys are ignored and missing ones keep their defaults, so files with more or fewer
// fields still load. A known key with a wrong type fails the whole file.
std::expected<StatsData, std::string> parse_stats(std::string_view text) {
  auto root = json::read(text);
  if (!root) return std::unexpected(root.error());
  if (root->kind != json::Node::Kind::object) return std::unexpected(type_error(text, *root, "struct StatsData"));
  StatsData d;
  for (const auto& [key, value] : root->members) {
    // Starts as a success, so a key that reads no number passes the check at the end of the loop
    // body.
    std::expected<std::uint64_t, std::string> number = 0;
    if (key == "total_words") {
      if ((number = need_u64(text, value))) d.total_words = *number;
    } else if (key == "total_sessions") {
      if ((number = need_u64(text, value))) d.total_sessions = *number;
    } else if (key == "total_dictation_ms") {
      if ((number = need_u64(text, value))) d.total_dictation_ms = *number;
    } else if (key == "acknowledged_word_milestone") {
      if ((number = need_u64(text, value))) d.acknowledged_word_milestone = *number;
    } else if (key == "total_fixes") {
      if ((number = need_u64(text, value))) d.total_fixes = *number;
    } else if (key == "first_recorded_ms") {
      // Null is what serialize_stats() writes for an unset time; it leaves the field empty and
      // `number` successful.
      if (value.kind != json::Node::Kind::null && (number = need_u64(text, value))) d.first_recorded_ms = *number;
    } else if (key == "per_day") {
      if (value.kind == json::Node::Kind::null) continue;
      if (value.kind != json::Node::Kind::object) return std::unexpected(type_error(text, value, "a map"));
      for (const auto& [date, words] : value.members) {
        auto count = need_u64(text, words);
        if (!count) return std::unexpected(count.error());
        d.per_day[date] = *count;
      }
    }
    if (!number) return std::unexpected(number.error());
  }
  return d;
}

// Every failure is logged and leaves `loaded` with default figures, so the caller has no error to
// handle.
void load_stats(settings::StatsState& stats) {
  StatsData loaded;
  if (const auto path = stats_file_path(); !path) {
    log::warn(target, "stats: could not resolve app_local_data_dir; using empty");
  } else if (auto text = read_text_file(*path, stats_file_cap); !text) {
    // Only a missing file is a first run: one that is there but unreadable is said to be.
    if (text.error().kind == IoErrorKind::not_found) {
      log::info(target, "stats: no saved file at {} \u2014 first run", redact::elided_path(*path));
    } else {
      log::warn(target, "stats: {} could not be read ({}); starting fresh", redact::elided_path(*path),
                text.error().text());
    }
  } else if (auto parsed = parse_stats(*text); !parsed) {
    log::warn(target, "stats: parse failed for {} ({}); starting fresh", redact::elided_path(*path), parsed.error());
  } else {
    loaded = std::move(*parsed);
    log::info(target, "stats: loaded from {}", redact::elided_path(*path));
  }
  // Replaces the record's figures without merging, so loading has to come before any dictation is
  // recorded, or those words are lost.
  stats.stats.with([&](settings::StatsRecord& record) { record.data = std::make_shared<StatsData>(std::move(loaded)); });
}

StatsData stats_snapshot(settings::StatsState& stats) {
  return stats.stats.with([](const settings::StatsRecord& r) { return r.data ? *r.data : StatsData{}; });
}

void record_dictation_stats(settings::StatsState& stats, std::uint64_t session_id, std::uint64_t words,
                            std::uint64_t dictation_ms, const FixCounts& fixes) {
  record_dictation_stats_on(stats, session_id, words, dictation_ms, fixes, local_date_today(), history::now_epoch_ms());
}

// The date and time are parameters, so a caller can record against a chosen day;
// record_dictation_stats() passes the current ones.
void record_dictation_stats_on(settings::StatsState& stats, std::uint64_t session_id, std::uint64_t words,
                               std::uint64_t dictation_ms, const FixCounts& fixes, const std::string& today,
                               std::uint64_t now_ms) {
  // A dictation without words adds nothing at all, neither its time nor a session.
  if (words == 0 || !stats.enabled.load()) return;
  auto [copy, generation] = change(stats, [&](settings::StatsRecord& record) {
    // Several dictations may share a session: ids 5, 5 and 6 add their words three times but count
    // two sessions. Ids are expected to grow, so one below the last counted is not taken as new.
    const bool new_session = !record.last_session_counted || session_id > *record.last_session_counted;
    if (new_session) record.last_session_counted = session_id;
    StatsData& d = *record.data;
    d.total_words = add(d.total_words, words);
    d.total_dictation_ms = add(d.total_dictation_ms, dictation_ms);
    if (new_session) d.total_sessions = add(d.total_sessions, 1);
    // A day not seen before is inserted with zero and then added to. Once the map exceeds its
    // limit, entries are dropped from the front.
    d.per_day[today] = add(d.per_day[today], words);
    if (!d.first_recorded_ms) d.first_recorded_ms = now_ms;
    while (d.per_day.size() > per_day_limit) d.per_day.erase(d.per_day.begin());
    d.total_fixes = add(d.total_fixes, add(add(fixes.fillers_removed, fixes.backtracks_applied),
                                           add(fixes.corrections, fixes.snippets)));
  });
  save_stats(stats, copy, generation);
}

// The settings and figures are copied first, so the arithmetic below runs without holding the
// stats lock.
nlohmann::ordered_json get_stats(settings::StatsState& stats) {
  const bool enabled = stats.enabled.load();
  const std::uint32_t baseline = stats.typing_baseline_wpm.load();
  const StatsData d = stats_snapshot(stats);
  std::uint64_t typing_ms = 0;
  // The time typing would have taken: 400 words at a baseline of 40 words a minute give 600000 ms.
  // A zero baseline skips the division and leaves 0.
  if (baseline != 0) {
    const double exact = std::round(static_cast<double>(d.total_words) / baseline * 60000.0);
    // Converting a double that is out of range for the integer type is undefined, so both ends are
    // handled before the cast.
    typing_ms = exact <= 0 ? 0 : exact >= 18446744073709551615.0 ? u64_max : static_cast<std::uint64_t>(exact);
    // Both sides of the subtraction below are capped at the signed maximum, so neither the casts
    // nor the difference can overflow.
    typing_ms = std::min(typing_ms, i64_max);
  }
  // With 600000 ms of typing and 120000 ms of dictation, 480000 ms are saved. The result is signed
  // because dictating can take longer than typing would have.
  const auto saved = static_cast<std::int64_t>(typing_ms) - static_cast<std::int64_t>(std::min(d.total_dictation_ms, i64_max));
  const double wpm = d.total_dictation_ms == 0 ? 0.0 : static_cast<double>(d.total_words) / (static_cast<double>(d.total_dictation_ms) / 60000.0);
  nlohmann::ordered_json pending = nullptr;
  // Only the highest milestone reached is offered. With 26000 words and 1000 acknowledged it is
  // 25000; acknowledging that also settles 10000.
  for (auto it = milestones.rbegin(); it != milestones.rend(); ++it) {
    if (d.total_words >= *it && d.acknowledged_word_milestone < *it) {
      pending = *it;
      break;
    }
  }
  nlohmann::ordered_json per_day = nlohmann::ordered_json::object();
  for (const auto& [date, words] : d.per_day) per_day[date] = words;
  return {
      {"enabled", enabled},
      {"total_words", d.total_words},
      {"total_sessions", d.total_sessions},
      {"total_dictation_ms", d.total_dictation_ms},
      {"total_fixes", d.total_fixes},
      {"per_day", per_day},
      {"first_recorded_ms", d.first_recorded_ms ? nlohmann::ordered_json(*d.first_recorded_ms) : nullptr},
      {"typing_baseline_wpm", baseline},
      {"time_saved_ms", saved},
      {"dictation_wpm", wpm},
      {"pending_milestone", pending},
  };
}

// Turning collection off keeps the figures gathered so far; recording just returns early until it
// is turned on again.
void set_stats_enabled(CommandContext& context, settings::StatsState& stats, bool enabled) {
  stats.enabled.store(enabled);
  (void)settings::persist_settings(context.state);
  log::info(target, "stats: collection enabled = {}", enabled);
}

void set_typing_baseline_wpm(CommandContext& context, settings::StatsState& stats, std::uint32_t wpm) {
  // A request for 5 is kept as 20 and one for 500 as 200, so a baseline set here is never zero.
  const std::uint32_t kept = std::clamp<std::uint32_t>(wpm, 20, 200);
  stats.typing_baseline_wpm.store(kept);
  (void)settings::persist_settings(context.state);
  log::info(target, "stats: typing baseline = {} wpm", kept);
}

// Only the figures are cleared. The last counted session id stays in the record, so dictation
// continuing in that session adds words but no new session.
void reset_stats(settings::StatsState& stats) {
  const std::uint64_t generation = change(stats, [](settings::StatsRecord& record) { *record.data = StatsData{}; }).second;
  // Under the save lock: a copy taken before the reset can no longer write.
  stats.written.with([&](std::uint64_t& written) {
    written = std::max(written, generation);
    const auto path = stats_file_path();
    if (!path) return;
    std::error_code error;
    // remove() also returns false when there was no file, and then sets no error, so that case
    // passes without a log line.
    if (std::filesystem::remove(*path, error)) {
      log::info(target, "stats: deleted {}", redact::elided_path(*path));
    } else if (error) {
      log::warn(target, "stats: delete {} failed: {}", redact::elided_path(*path), io_error_text(error));
    }
  });
  log::info(target, "stats: reset to zero");
}

void acknowledge_milestone(settings::StatsState& stats, std::uint64_t milestone) {
  auto [copy, generation] = change(stats, [&](settings::StatsRecord& record) {
    // Taking the larger value means that acknowledging an older milestone late cannot bring a
    // newer one back as pending.
    record.data->acknowledged_word_milestone = std::max(record.data->acknowledged_word_milestone, milestone);
  });
  save_stats(stats, copy, generation);
  log::info(target, "stats: milestone {} acknowledged", milestone);
}

}  // namespace zidivar_lib::stats
