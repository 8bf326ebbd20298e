/*
 * Turns chosen History rows into the text and titles of notes. Rows are copied from History in
 * order and marked usable or not, then neighbours with the same session are numbered as one
 * dictation. The selected rows are cut into runs, each run is joined into a piece, and pieces
 * become one note together or one note per row. Titles come from the dictation's name, else the
 * first words, else the local time.
 */
#include "history_note/plan.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "lib/utf8.h"
#include "rorover/vault.h"
#include "transforms/unicode.h"

namespace zidivar_lib::history_note {
namespace {

namespace uc = transforms::unicode;

// Views into the text that was split, which must outlive them; lead, core and trail put together
// give that text back.
struct Split {
  std::string_view lead, core, trail;
};

// The pointer difference works because the trimmed core is a view into `text`. " hi\n" splits into
// " ", "hi" and "\n"; blank text goes wholly into lead.
Split split_white_space(std::string_view text) {
  const std::string_view core = utf8::trim_white_space(text);
  if (core.empty()) return {text, {}, {}};
  const std::size_t start = static_cast<std::size_t>(core.data() - text.data());
  return {text.substr(0, start), core, text.substr(start + core.size())};
}

// Besides the ASCII marks, this takes the ellipsis, the ideographic full stop and the fullwidth
// exclamation and question marks.
bool is_sentence_mark(char32_t cp) {
  return cp == '.' || cp == '!' || cp == '?' || cp == 0x2026 || cp == 0x3002 || cp == 0xFF01 || cp == 0xFF1F;
}

bool has_letter_or_digit(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const uc::Char c = uc::decode(word, at);
    if (uc::is_alphanumeric(c.cp)) return true;
    at += c.size;
  }
  return false;
}

// Takes up to eight words from the first line or sentence: "Version 2.5 works. Ship it" gives
// "Version 2.5 works". The result is empty when no word there has a letter or digit, and the
// caller then falls back to the time.
std::string title_from_words(std::string_view body) {
  std::size_t at = 0;
  while (at < body.size() && utf8::white_space_at(body.substr(at)) > 0) at += utf8::white_space_at(body.substr(at));
  std::string_view text = body.substr(at);
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size();) {
    const uc::Char c = uc::decode(text, i);
    if (c.cp == '\n' || c.cp == '\r') {
      end = i;
      break;
    }
    if (is_sentence_mark(c.cp)) {
      const std::size_t next = i + c.size;
      // A mark ends the sentence only before white space or at the end of the text, so the point
      // in "2.5" does not cut it.
      if (next >= text.size() || utf8::white_space_at(text.substr(next)) > 0) {
        end = i;
        break;
      }
    }
    i += c.size;
  }
  text = text.substr(0, end);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < 8) {
    while (i < text.size() && utf8::white_space_at(text.substr(i)) > 0) i += utf8::white_space_at(text.substr(i));
    const std::size_t start = i;
    while (i < text.size() && utf8::white_space_at(text.substr(i)) == 0) i += uc::decode(text, i).size;
    const std::string_view word = text.substr(start, i - start);
    // Words made only of punctuation are dropped and do not use up one of the eight places.
    if (!word.empty() && has_letter_or_digit(word)) words.push_back(word);
  }
  std::string out;
  for (const std::string_view word : words) out += (out.empty() ? "" : " ") + std::string(word);
  // Strips whole characters from the end, not bytes, so UTF-8 stays valid: "milk, eggs," becomes
  // "milk, eggs". Closing quotes and brackets listed here stay.
  while (!out.empty()) {
    const std::size_t last = uc::previous_start(out, out.size());
    const char32_t cp = uc::decode(out, last).cp;
    if (uc::is_alphanumeric(cp) || cp == '"' || cp == '\'' || cp == ')') break;
    out.erase(last);
  }
  return out;
}

}  // namespace

std::vector<HistoryNoteRow> history_note_rows(const history::HistoryRing& ring, RowUse use) {
  std::vector<HistoryNoteRow> out;
  out.reserve(ring.rows.size());
  for (const history::HistoryEntry& row : ring.rows) {
    const bool transcription = row.kind == history::HistoryEntryKind::transcription;
    // Unusable rows are still copied, because plan_history_notes needs them to find the edges and
    // the full size of each dictation.
    out.push_back({row.id, row.text, row.name, row.session, row.timestamp_ms,
                   transcription && (use == RowUse::note || !row.unheard)});
  }
  return out;
}

std::vector<HistoryNoteRow> history_note_rows(history::History& history, RowUse use) {
  return history.with([use](const history::HistoryRing& ring) { return history_note_rows(ring, use); });
}

NotePiece render_history_note_body(const std::vector<const HistoryNoteRow*>& run, bool whole_group) {
  NotePiece piece;
  std::string pending;
  for (const HistoryNoteRow* row : run) {
    piece.rows.push_back(row->id);
    const Split parts = split_white_space(row->text);
    if (parts.core.empty()) {
      // A blank row adds no words, but its line feeds count towards the next gap and its id stays
      // in `rows`.
      pending += row->text;
      continue;
    }
    if (!piece.body.empty()) {
      const std::string gap = pending + std::string(parts.lead);
      const auto feeds = std::ranges::count(gap, '\n');
      // The white space between two rows shrinks to a space, a line feed or a blank line: "one\n"
      // then "\ntwo" has two feeds and gives "one\n\ntwo". An empty gap still gives a space, so
      // words never run together.
      piece.body += feeds == 0 ? " " : feeds == 1 ? "\n" : "\n\n";
    }
    piece.body += parts.core;
    pending = std::string(parts.trail);
  }
  if (!run.empty()) {
    piece.timestamp_ms = run.front()->timestamp_ms;
    if (whole_group) piece.name = run.front()->name;
  }
  return piece;
}

// Uses localtime_r, which fills the caller's own struct instead of a shared one; a time it cannot
// convert gives none.
std::optional<std::string> local_note_time(std::uint64_t timestamp_ms) {
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = static_cast<std::time_t>(timestamp_ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return std::nullopt;
  return fmt::format("{} {} {}, {:02}.{:02}", local.tm_mday, months[static_cast<std::size_t>(local.tm_mon)],
                     local.tm_year + 1900, local.tm_hour, local.tm_min);
}

PlannedNote render_history_note(const std::vector<NotePiece>& pieces) {
  PlannedNote note;
  // A lone piece's name goes only into the title. With several, names become headings: "Plan" over
  // "a", then an unnamed "b", gives "Plan\na\n\nb".
  if (pieces.size() == 1) {
    note.text = pieces.front().body;
  } else {
    for (const NotePiece& piece : pieces) {
      std::string section;
      if (piece.name && !piece.body.empty()) section = *piece.name + "\n" + piece.body;
      else if (piece.name) section = *piece.name;
      else section = piece.body;
      if (section.empty()) continue;
      note.text += (note.text.empty() ? "" : "\n\n") + section;
    }
  }
  for (const NotePiece& piece : pieces) note.rows.insert(note.rows.end(), piece.rows.begin(), piece.rows.end());
  if (pieces.empty()) return note;
  const NotePiece& first = pieces.front();
  if (first.name) note.title = rorover::sanitize_note_title(*first.name);
  // Each fallback tests the sanitized title, since a name may have nothing left after sanitizing.
  if (note.title.empty()) note.title = rorover::sanitize_note_title(title_from_words(first.body));
  if (note.title.empty()) {
    const auto when = local_note_time(first.timestamp_ms);
    note.title = rorover::sanitize_note_title(fmt::format("Dictation {}", when ? *when : "at an unknown time"));
  }
  return note;
}

NotePlan plan_history_notes(const std::vector<HistoryNoteRow>& rows, const std::vector<std::string>& ids,
                            bool together) {
  std::vector<std::size_t> group(rows.size(), 0);
  // Only neighbouring rows share a group, and rows without a session stand alone: sessions s, s,
  // none, none, s give groups 0, 0, 1, 2, 3.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool same = rows[i].session && rows[i - 1].session && *rows[i].session == *rows[i - 1].session;
    group[i] = same ? group[i - 1] : group[i - 1] + 1;
  }
  const std::set<std::string> asked(ids.begin(), ids.end());
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].usable && asked.contains(rows[i].id)) selected.push_back(i);
  NotePlan plan;
  // Counts distinct ids that matched no usable row: for a, a, b, z with no row z, three are asked,
  // two selected and one left out.
  plan.left_out = asked.size() > selected.size() ? asked.size() - selected.size() : 0;
  const auto group_size = [&](std::size_t g) { return static_cast<std::size_t>(std::ranges::count(group, g)); };
  const auto piece_of = [&](const std::vector<std::size_t>& run) {
    std::vector<const HistoryNoteRow*> members;
    for (const std::size_t i : run) members.push_back(&rows[i]);
    // The group size includes unusable and unselected rows, so missing any one of them costs the
    // piece its name. `run` must not be empty.
    return render_history_note_body(members, run.size() == group_size(group[run.front()]));
  };
  if (selected.empty()) return plan;
  if (!together) {
    for (const std::size_t i : selected) plan.notes.push_back(render_history_note({piece_of({i})}));
    return plan;
  }
  std::vector<NotePiece> pieces;
  std::vector<std::size_t> run;
  for (const std::size_t i : selected) {
    // Consecutive selected rows of one dictation form one run.
    if (!run.empty() && group[run.back()] != group[i]) {
      pieces.push_back(piece_of(run));
      run.clear();
    }
    run.push_back(i);
  }
  // The loop closes a run only when the next group starts, so the last one is added here;
  // `selected` is not empty, so neither is `run`.
  pieces.push_back(piece_of(run));
  plan.notes.push_back(render_history_note(pieces));
  return plan;
}

}  // namespace zidivar_lib::history_note
