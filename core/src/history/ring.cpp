/*
 * Builds history rows and edits the shared ring that holds them, oldest first. A row is filled in
 * before the ring is touched; history_push then appends it and trims within one locked step, so no
 * reader sees the ring above its bound. The reading functions hand out copies, which stay valid
 * whatever happens to the ring later. Saving and telling the pages are left to the caller.
 */
#include "history/ring.h"

#include <chrono>
#include <mutex>

#include "history/random_id.h"
#include "transforms/unicode.h"

namespace zidivar_lib::history {
namespace {

namespace unicode = transforms::unicode;

// UTF-16 units of text[0, byte); nothing when `byte` is not on a character boundary.
std::optional<std::uint64_t> utf16_offset(std::string_view text, std::uint64_t byte) {
  std::uint64_t units = 0;
  std::size_t pos = 0;
  // `byte` must not exceed the text's size. An offset inside a character is overshot: for a
  // two-byte character at 0, asking for 1 ends at 2 and yields nothing.
  while (pos < byte) {
    const unicode::Char c = unicode::decode(text, pos);
    // Characters above 0xFFFF need a surrogate pair, so a four-byte emoji counts as 2 units.
    units += c.cp > 0xFFFF ? 2 : 1;
    pos += c.size;
  }
  if (pos != byte) return std::nullopt;
  return units;
}

// Keeps the marks whose range, in order and without overlap, still holds the
// text they claim; converts them to UTF-16 units.
template <class Mark, class Expected>
std::vector<transforms::CorrectionMark> kept_marks(std::string_view text, const std::vector<Mark>& marks,
                                                   std::size_t pairs, Expected expected_text) {
  std::vector<transforms::CorrectionMark> kept;
  std::uint64_t previous_end = 0;
  for (const Mark& mark : marks) {
    // These checks come first because expected_text indexes by `pair` and the offsets below rely
    // on `end` being within the text. A dropped mark leaves previous_end alone: after 0-5 is kept,
    // 3-8 is dropped, yet 5-8 can still be kept.
    if (mark.pair >= pairs || mark.start < previous_end || mark.start >= mark.end || mark.end > text.size()) continue;
    const auto start = utf16_offset(text, mark.start);
    const auto end = start ? utf16_offset(text, mark.end) : std::nullopt;
    if (!end) continue;
    if (text.substr(mark.start, mark.end - mark.start) != expected_text(mark)) continue;
    kept.push_back({*start, *end, mark.pair});
    previous_end = mark.end;
  }
  return kept;
}

}  // namespace

bool has_fixes(const transforms::FixSummary& f) {
  return !f.corrections.empty() || f.snippets != 0 || !f.snippets_fired.empty() || f.tidied != 0 ||
         !f.marks.empty() || !f.snippet_marks.empty();
}

// The static is initialised once even when threads race for it.
const std::string& run_tag() {
  static const std::string tag = new_uuid_v4();
  return tag;
}

std::uint64_t now_epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

HistoryEntry new_history_row(std::string text, std::optional<u128> elapsed_ms,
                             const transforms::TransformOutput& output, std::optional<Provenance> provenance,
                             std::uint64_t session_number) {
  HistoryEntry row;
  row.id = new_uuid_v4();
  row.fixes.corrections = output.corrections;
  for (const transforms::SnippetFired& fired : output.snippets_fired) row.fixes.snippets += fired.count;
  row.fixes.snippets_fired = output.snippets_fired;
  // Both kept_marks calls read `text`, so they must stay ahead of the move further down. A mark's
  // `pair` indexes the corrections here and the fired snippets in the next call.
  row.fixes.marks = kept_marks(text, output.marks, output.corrections.size(),
                               [&](const transforms::CorrectionMark& m) { return std::string_view(output.corrections[m.pair].to); });
  row.fixes.snippet_marks = kept_marks(text, output.snippet_spans, output.snippets_fired.size(),
                                       [](const transforms::SnippetSpan& s) { return std::string_view(s.text); });
  row.fixes.tidied = output.fillers_removed + output.backtracks_applied;
  row.timestamp_ms = now_epoch_ms();
  // The tag keeps equal session numbers from two runs apart; eviction compares this string to find
  // rows of one dictation.
  row.session = run_tag() + "#" + std::to_string(session_number);
  row.kind = HistoryEntryKind::transcription;
  row.text = std::move(text);
  row.elapsed_ms = elapsed_ms;
  row.provenance = std::move(provenance);
  return row;
}

HistoryEntry new_error_row(std::string sentence, RowSeverity severity) {
  HistoryEntry row;
  row.id = new_uuid_v4();
  row.kind = HistoryEntryKind::error;
  row.text = std::move(sentence);
  row.timestamp_ms = now_epoch_ms();
  row.severity = severity;
  return row;
}

HistoryEntry new_error_row_from_str(std::string_view sentence, RowSeverity severity) {
  return new_error_row(std::string(sentence), severity);
}

void evict_oldest_history_row(std::deque<HistoryEntry>& ring) {
  if (ring.empty()) return;
  // Taken out before the pop because its session and name are still needed. With rows A (session
  // x, named), B (session y) and C (session x, unnamed), evicting A names C. If C already has a
  // name, A's is lost, even when a later row of x has none.
  HistoryEntry gone = std::move(ring.front());
  ring.pop_front();
  if (!gone.session || !gone.name) return;
  // Only the first later row of the same dictation is considered.
  for (HistoryEntry& row : ring) {
    if (row.session != gone.session) continue;
    if (!row.name) row.name = std::move(gone.name);
    return;
  }
}

void trim_to_bound(HistoryRing& ring) {
  if (ring.unlimited) return;
  while (ring.rows.size() > ring.cap) evict_oldest_history_row(ring.rows);
}

void history_push(History& history, HistoryEntry row) {
  history.with([&](HistoryRing& ring) {
    ring.rows.push_back(std::move(row));
    trim_to_bound(ring);
  });
}

std::vector<HistoryEntry> history_snapshot(const History& history) {
  return history.with([](const HistoryRing& ring) { return std::vector<HistoryEntry>(ring.rows.begin(), ring.rows.end()); });
}

// Newest first, the reverse of history_snapshot. The scan stops as soon as `n` rows are found.
std::vector<HistoryEntry> newest_transcriptions(const History& history, std::size_t n) {
  return history.with([&](const HistoryRing& ring) {
    std::vector<HistoryEntry> found;
    for (auto it = ring.rows.rbegin(); it != ring.rows.rend() && found.size() < n; ++it) {
      if (it->kind == HistoryEntryKind::transcription && !it->unheard) found.push_back(*it);
    }
    return found;
  });
}

// Unlike eviction, this passes no name on to another row of the dictation.
bool remove_rows(History& history, std::string_view id) {
  return history.with([&](HistoryRing& ring) { return std::erase_if(ring.rows, [&](const HistoryEntry& row) { return row.id == id; }) > 0; });
}

}  // namespace zidivar_lib::history
