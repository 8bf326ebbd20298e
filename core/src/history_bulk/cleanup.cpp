/*
 * Works out which recordings a cleanup would remove and how many bytes that frees, without
 * removing them. A JSON scope is decoded into a kind and a limit, the rows with audio are copied
 * out of History, and the plan is then made from that copy and a listing of the clip store. Clips
 * are matched to rows by clip id, and since several rows may name one clip, sizes are counted per
 * clip while items are listed per row. The answer is either "refused" with a reason or "ready"
 * with the items, newest first, and the totals.
 */
#include "history_bulk/cleanup.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "history/file_format.h"
#include "history/ring.h"
#include "history/state.h"
#include "history_bulk/bulk.h"
#include "lib/log.h"
#include "platform/paths.h"
#include "recordings/store.h"

namespace zidivar_lib::history_bulk {
namespace {

using Json = nlohmann::ordered_json;

// Saturates instead of wrapping: `max - a` cannot underflow, so the test itself is exact, and
// add(max, 1) stays at max rather than becoming 0.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// Stops at zero: minus(5, 8) is 0, where plain unsigned subtraction would give a huge number.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

struct Count {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  void take(std::uint64_t size) {
    count = add(count, 1);
    bytes = add(bytes, size);
  }
  Json json() const { return {{"count", count}, {"bytes", bytes}}; }
};

struct Item {
  std::string id;
  std::uint64_t timestamp_ms = 0;
  std::uint64_t bytes = 0;
};

Json refused(std::string_view reason) { return {{"state", "refused"}, {"reason", reason}}; }

// Months and years are fixed day counts, not calendar ones: "1w" gives 7 * 86,400,000 =
// 604,800,000 ms. An unknown name gives none, which decode_json turns into an error.
std::optional<std::uint64_t> age_of(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint64_t> ages[] = {
      {"1w", 7}, {"1m", 30}, {"3m", 91}, {"6m", 182}, {"1y", 365}};
  for (const auto& [wire, days] : ages) {
    if (wire == name) return days * day_ms;
  }
  return std::nullopt;
}

// Sizes use binary units: "250mb" is 250 * 1,048,576 = 262,144,000 bytes.
std::optional<std::uint64_t> size_of(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint64_t> sizes[] = {
      {"250mb", 250ull << 20}, {"500mb", 500ull << 20}, {"1gb", 1ull << 30}};
  for (const auto& [wire, bytes] : sizes) {
    if (wire == name) return bytes;
  }
  return std::nullopt;
}

}  // namespace

// The key count is checked along with the kind, so a scope with an extra key is rejected:
// {"kind":"all","age":"1m"} has two keys and fails, while {"kind":"older_than","age":"1m"} gives
// an age_ms of 2,592,000,000.
std::expected<CleanupScope, std::string> decode_json(const Json& value, std::type_identity<CleanupScope>) {
  const auto bad = [&] { return std::unexpected(invalid_value(value, "a cleanup scope")); };
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) return bad();
  const std::string kind = value["kind"];
  const auto text = [&](const char* key) -> std::string {
    return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : std::string();
  };
  CleanupScope scope;
  if (kind == "all" && value.size() == 1) return scope;
  if (kind == "older_than" && value.size() == 2) {
    const auto age = age_of(text("age"));
    if (!age) return bad();
    scope.kind = CleanupScope::Kind::older_than;
    scope.age_ms = *age;
    return scope;
  }
  if (kind == "under_size" && value.size() == 2) {
    const auto size = size_of(text("target"));
    if (!size) return bad();
    scope.kind = CleanupScope::Kind::under_size;
    scope.target_bytes = *size;
    return scope;
  }
  return bad();
}

Json plan_cleanup(const CleanupScope& scope, const std::vector<CleanupRow>& rows,
                  const std::optional<std::filesystem::path>& data_folder, std::uint64_t now_ms) {
  if (!data_folder) return refused(cleanup_no_data_folder);
  const recordings::StoreListing listing = recordings::list_clip_store(*data_folder / "recordings" / "history");
  const auto legacy = recordings::old_note_recordings(*data_folder);
  // Both listings must succeed, because a partial one would make the totals below too small.
  if (listing.kind == recordings::StoreListing::Kind::unknown || !legacy) return refused(cleanup_unlisted);

  // Rows whose clip is not in this map are skipped by each pass below, since there is nothing on
  // disk to free for them.
  std::unordered_map<std::string, std::uint64_t> sizes;
  for (const recordings::ClipInfo& clip : listing.clips) sizes.emplace(clip.id, clip.bytes);
  std::unordered_map<std::string, std::uint64_t> pointers;  // clip id to the rows that name it
  for (const CleanupRow& row : rows) {
    if (sizes.contains(row.clip)) ++pointers[row.clip];
  }

  // Starts from the old note recordings and adds the clips that no row names; neither can become
  // an item, as items come from rows.
  Count others{legacy->count, legacy->bytes};
  for (const recordings::ClipInfo& clip : listing.clips) {
    if (!pointers.contains(clip.id)) others.take(clip.bytes);
  }

  std::vector<Item> items;
  std::uint64_t freed = 0;
  Count left_out;
  Json cutoff_ms = nullptr;
  Json after_bytes = nullptr;
  bool after_is_floor = false;

  // "all" shares this branch: its not_eligible set stays empty, so each row with a listed clip is
  // taken, even one with a timestamp of 0.
  if (scope.kind != CleanupScope::Kind::under_size) {
    const bool by_age = scope.kind == CleanupScope::Kind::older_than;
    const std::uint64_t cutoff = minus(now_ms, scope.age_ms);
    // A timestamp of 0 is never old, and a row exactly at the cutoff is kept.
    const auto older = [&](std::uint64_t t) { return t != 0 && t < cutoff; };
    std::unordered_set<std::string> not_eligible;
    if (by_age) {
      cutoff_ms = cutoff;
      // One row that is too new or undated protects the clip for all rows sharing it. This needs
      // its own full pass, because the protecting row may come after an older one.
      for (const CleanupRow& row : rows) {
        if (sizes.contains(row.clip) && !older(row.timestamp_ms)) not_eligible.insert(row.clip);
      }
    }
    std::unordered_set<std::string> counted;
    std::unordered_set<std::string> counted_left;
    for (const CleanupRow& row : rows) {
      const auto size = sizes.find(row.clip);
      if (size == sizes.end()) continue;
      if (!not_eligible.contains(row.clip)) {
        items.push_back({row.id, row.timestamp_ms, size->second});
        // Two rows sharing a 4 MB clip give two items but add 4 MB to `freed` once.
        if (counted.insert(row.clip).second) freed = add(freed, size->second);
      } else if (by_age && older(row.timestamp_ms) && counted_left.insert(row.clip).second) {
        // Counts clips that an old row names but another row keeps, once per clip.
        left_out.take(size->second);
      }
    }
  } else {
    std::uint64_t uses = 0;
    for (const recordings::ClipInfo& clip : listing.clips) uses = add(uses, clip.bytes);
    if (const auto file = recordings::history_file_size(*data_folder / history::history_file_name)) {
      uses = add(uses, *file);
    } else {
      // Without the size of the History file the total lacks its bytes, so after_bytes is only a
      // lower bound.
      after_is_floor = true;
    }
    std::vector<Item> candidates;
    std::unordered_set<std::string> considered;
    for (const CleanupRow& row : rows) {
      const auto size = sizes.find(row.clip);
      if (size == sizes.end() || !considered.insert(row.clip).second) continue;
      // A clip with several rows, or whose row has no date, has no clear place in the oldest-first
      // order, so it is counted as left out.
      if (pointers[row.clip] > 1 || row.timestamp_ms == 0) {
        left_out.take(size->second);
      } else {
        candidates.push_back({row.id, row.timestamp_ms, size->second});
      }
    }
    // Ids break ties, so equal timestamps give the same choice on each run.
    std::sort(candidates.begin(), candidates.end(), [](const Item& a, const Item& b) {
      return a.timestamp_ms != b.timestamp_ms ? a.timestamp_ms < b.timestamp_ms : a.id < b.id;
    });
    // The target is measured without the left-out clips, while after_bytes includes them. In MB,
    // with 400 used, 50 left out, a target of 250 and 60 per clip: 350 and 290 each take a clip,
    // 230 stops, and after_bytes is 280.
    const std::uint64_t base = minus(uses, left_out.bytes);
    for (const Item& c : candidates) {
      if (minus(base, freed) < scope.target_bytes) break;
      freed = add(freed, c.bytes);
      items.push_back(c);
    }
    after_bytes = minus(uses, freed);
  }

  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.timestamp_ms > b.timestamp_ms; });
  Json list = Json::array();
  for (const Item& item : items) {
    list.push_back({{"entry_id", item.id}, {"timestamp_ms", item.timestamp_ms}, {"bytes", item.bytes}});
  }
  return {{"state", "ready"},         {"items", std::move(list)}, {"bytes", freed},
          {"cutoff_ms", cutoff_ms},   {"others", others.json()},  {"after_bytes", after_bytes},
          {"after_is_floor", after_is_floor}, {"left_out", left_out.json()}};
}

// Only the copying happens inside `with`; the disk is listed afterwards, so a slow folder does not
// hold up History.
std::expected<Json, std::string> preview_recordings_cleanup(CommandContext& context, CleanupScope scope) {
  const auto data_folder = platform::data_dir_from_environment();
  std::vector<CleanupRow> rows = context.state.state<history::History>().with([](const history::HistoryRing& ring) {
    std::vector<CleanupRow> copied;
    for (const history::HistoryEntry& row : ring.rows) {
      if (row.audio) copied.push_back({row.id, *row.audio, row.timestamp_ms});
    }
    return copied;
  });
  return plan_cleanup(scope, rows, data_folder, history::now_epoch_ms());
}

std::expected<Json, std::string> preview_recordings_cleanup_failed(std::string_view why) {
  return bulk_task_failed("preview_recordings_cleanup", why);
}

}  // namespace zidivar_lib::history_bulk
