/*
 * Rebuilds the in-memory ring from the saved JSON. parse_history works on text already in memory
 * and load_history streams from disk; both feed parse_rows, which turns each array element into a
 * row as it ends and keeps the newest ones up to the bound. Wrong shapes in a row's core members
 * throw DataError and refuse everything, while unreadable extras such as provenance, outcome or
 * marks are dropped and the row stays. restore_history acts on the outcome: it fills the ring,
 * leaves it alone, or raises HistoryUnreadable so that an unverified file is not overwritten.
 */
#include "history/loader.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>

#include "history/names.h"
#include "history/random_id.h"
#include "history/ring.h"
#include "history/saver.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "models/json_reader.h"
#include "redact/redact.h"
#include "transforms/unicode.h"

namespace zidivar_lib::history {
namespace {

namespace json = models::json_reader;
using Node = json::Node;
using Kind = Node::Kind;

constexpr std::string_view target = "zidivar_lib::history";

// A value of the wrong shape: the whole file is refused at this place.
struct DataError {
  // Taken from the end of the offending node; did_not_parse turns it into a line and column for
  // the log.
  std::size_t offset;
};

using Members = std::vector<std::pair<std::string, Node>>;

// The last member of that name: tolerant records take what a JSON object
// would keep.
const Node* member(const Node& object, std::string_view name) {
  // Gives null when the name is absent. The result points into the object, so it must not outlive
  // it.
  const Node* found = nullptr;
  for (const auto& [key, value] : object.members)
    if (key == name) found = &value;
  return found;
}

// Strict records: a key given twice refuses the file.
void refuse_duplicates(const Node& object) {
  // Checks this object's own members and no deeper, so each nested strict record needs its own
  // call. The parser is told to let duplicates through, which leaves the decision to this
  // function.
  if (const auto repeated = json::first_repeated_member(object)) throw DataError{object.members[*repeated].second.end};
}

bool is_u64(const Node& n) { return n.kind == Kind::unsigned_integer; }

// Accepts a whole number in either form the parser produces: a 64-bit integer, or digit text of up
// to 39 characters. A sign, point or exponent in that text gives nullopt, as does a value past 128
// bits.
std::optional<u128> as_u128(const Node& n) {
  if (n.kind == Kind::unsigned_integer) return u128{n.number};
  // Past 64 bits the parser hands the digits over as written.
  if (n.kind != Kind::floating || n.text.empty() || n.text.size() > 39) return std::nullopt;
  u128 value = 0;
  for (const char c : n.text) {
    if (c < '0' || c > '9') return std::nullopt;
    const u128 next = value * 10 + static_cast<unsigned>(c - '0');
    // A product that wrapped around no longer divides back to the old value. With 39 nines, the
    // first 38 fit, the last step wraps, and the number is refused.
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

std::uint64_t need_u64(const Node& n) {
  if (!is_u64(n)) throw DataError{n.end};
  return n.number;
}

// Moves the text out of the node, so the node's text must not be read again afterwards.
std::string need_string(Node& n) {
  if (n.kind != Kind::string) throw DataError{n.end};
  return std::move(n.text);
}

// Null counts as a missing member, but any other non-string still refuses the whole file.
std::optional<std::string> string_or_null(Node& n) {
  if (n.kind == Kind::null) return std::nullopt;
  return need_string(n);
}

bool has_visible(std::string_view text) {
  return !transforms::unicode::trim_white_space(text).empty();
}

// Tolerant: a missing part or an unknown word gives nullopt for the whole provenance, never a
// half-filled one, and the row survives. A catalog object must hold exactly one member, so a
// repeated "catalog" key is unreadable too.
std::optional<Provenance> read_provenance(const Node& n) {
  if (n.kind != Kind::object) return std::nullopt;
  const Node* model = member(n, "model");
  const Node* mode = member(n, "mode");
  if (!model || !mode || mode->kind != Kind::string) return std::nullopt;
  Provenance p;
  if (mode->text == "flow") {
    p.mode = DictationMode::flow;
  } else if (mode->text == "instant") {
    p.mode = DictationMode::instant;
  } else {
    return std::nullopt;
  }
  if (model->kind == Kind::string && model->text == "embedded") {
    p.model.kind = ProvenanceModel::Kind::embedded;
  } else if (model->kind == Kind::string && model->text == "unrecognized") {
    p.model.kind = ProvenanceModel::Kind::unrecognized;
  } else if (model->kind == Kind::object && model->members.size() == 1 && model->members[0].first == "catalog" &&
             model->members[0].second.kind == Kind::string) {
    p.model = {ProvenanceModel::Kind::catalog, model->members[0].second.text};
  } else {
    return std::nullopt;
  }
  return p;
}

// Both tag and reason must be strings and the tag one that tag_name writes; otherwise the row
// simply has no outcome.
std::optional<RowOutcome> read_outcome(const Node& n) {
  if (n.kind != Kind::object) return std::nullopt;
  const Node* tag = member(n, "tag");
  const Node* reason = member(n, "reason");
  if (!tag || !reason || tag->kind != Kind::string || reason->kind != Kind::string) return std::nullopt;
  RowOutcome outcome{RowTag::not_typed, reason->text};
  if (tag->text == "not-typed") {
    outcome.tag = RowTag::not_typed;
  } else if (tag->text == "typing-failed") {
    outcome.tag = RowTag::typing_failed;
  } else if (tag->text == "maybe-not-typed") {
    outcome.tag = RowTag::maybe_not_typed;
  } else {
    return std::nullopt;
  }
  return outcome;
}

// Drops items that are not strings or hold nothing but white space and keeps the rest in order; a
// value that is no array yields an empty list.
std::vector<std::string> visible_strings(const Node& n) {
  std::vector<std::string> out;
  if (n.kind != Kind::array) return out;
  for (const Node& item : n.items)
    if (item.kind == Kind::string && has_visible(item.text)) out.push_back(item.text);
  return out;
}

// A mark lacking one of its three numbers is skipped whole, without affecting its neighbours or
// the row.
std::vector<transforms::CorrectionMark> read_marks(const Node& n) {
  std::vector<transforms::CorrectionMark> out;
  if (n.kind != Kind::array) return out;
  for (const Node& item : n.items) {
    if (item.kind != Kind::object) continue;
    const Node* start = member(item, "start");
    const Node* end = member(item, "end");
    const Node* pair = member(item, "pair");
    if (start && end && pair && is_u64(*start) && is_u64(*end) && is_u64(*pair))
      out.push_back({start->number, end->number, pair->number});
  }
  return out;
}

// Unlike read_marks, an unreadable item is replaced by a blank entry rather than skipped: three
// items with a broken second one still give three entries, so the third keeps index 2. A value
// that is no array yields an empty list, and the separate "snippets" count is unaffected.
std::vector<transforms::SnippetFired> read_snippets_fired(const Node& n) {
  std::vector<transforms::SnippetFired> out;
  if (n.kind != Kind::array) {
    log::debug(target, "history: a row's snippet names were not readable by this build; kept the count");
    return out;
  }
  for (const Node& item : n.items) {
    const Node* trigger = item.kind == Kind::object ? member(item, "trigger") : nullptr;
    const Node* count = item.kind == Kind::object ? member(item, "count") : nullptr;
    if (trigger && count && trigger->kind == Kind::string && is_u64(*count)) {
      out.push_back({trigger->text, count->number});
    } else {
      out.push_back({"", 0});  // keeps the places of the others
    }
  }
  return out;
}

// Strict about itself, its corrections and its plain counts, whose errors travel through read_row
// and refuse the file; tolerant about fired snippets and both kinds of marks. Unknown keys are
// ignored.
transforms::FixSummary read_fixes(Node& n) {
  if (n.kind != Kind::object) throw DataError{n.end};
  refuse_duplicates(n);
  transforms::FixSummary f;
  for (auto& [key, value] : n.members) {
    if (key == "corrections") {
      if (value.kind != Kind::array) throw DataError{value.end};
      for (Node& item : value.items) {
        if (item.kind != Kind::object) throw DataError{item.end};
        refuse_duplicates(item);
        // Members may come in any order, so they are located first and checked together.
        // Duplicates were refused just above, so each pointer is set at most once.
        Node* from = nullptr;
        Node* to = nullptr;
        Node* count = nullptr;
        for (auto& [k, v] : item.members) {
          if (k == "from") from = &v;
          if (k == "to") to = &v;
          if (k == "count") count = &v;
        }
        if (!from || !to || !count) throw DataError{item.end};
        std::string from_text = need_string(*from);
        std::string to_text = need_string(*to);
        f.corrections.push_back({std::move(from_text), std::move(to_text), need_u64(*count)});
      }
    } else if (key == "snippets") {
      f.snippets = need_u64(value);
    } else if (key == "tidied") {
      f.tidied = need_u64(value);
    } else if (key == "snippets_fired") {
      f.snippets_fired = read_snippets_fired(value);
    } else if (key == "marks") {
      f.marks = read_marks(value);
    } else if (key == "snippet_marks") {
      f.snippet_marks = read_marks(value);
    }
  }
  return f;
}

// Builds one row from its object, whatever the order of its members. Unknown keys are skipped,
// which lets a file with additional members still load.
HistoryEntry read_row(Node& n) {
  if (n.kind != Kind::object) throw DataError{n.end};
  refuse_duplicates(n);
  HistoryEntry row;
  // The defaults of HistoryEntry look like real values: an empty text or a timestamp of 0 is valid
  // when written out, so presence has to be tracked separately.
  bool has_type = false, has_text = false, has_timestamp = false;
  for (auto& [key, value] : n.members) {
    if (key == "type") {
      const std::string kind = need_string(value);
      if (kind == "transcription") {
        row.kind = HistoryEntryKind::transcription;
      } else if (kind == "error") {
        row.kind = HistoryEntryKind::error;
      } else {
        throw DataError{value.end};
      }
      has_type = true;
    } else if (key == "text") {
      row.text = need_string(value);
      has_text = true;
    } else if (key == "timestamp_ms") {
      row.timestamp_ms = need_u64(value);
      has_timestamp = true;
    } else if (key == "elapsed_ms") {
      if (value.kind != Kind::null) {
        row.elapsed_ms = as_u128(value);
        // Null was let through above as "not recorded"; a nullopt at this point means a value that
        // is no whole number within 128 bits.
        if (!row.elapsed_ms) throw DataError{value.end};
      }
    } else if (key == "audio") {
      row.audio = string_or_null(value);
    } else if (key == "session") {
      row.session = string_or_null(value);
    } else if (key == "severity") {
      const std::string severity = need_string(value);
      if (severity == "problem") {
        row.severity = RowSeverity::problem;
      } else if (severity == "notice") {
        row.severity = RowSeverity::notice;
      } else {
        throw DataError{value.end};
      }
    } else if (key == "unheard") {
      if (value.kind != Kind::boolean) throw DataError{value.end};
      row.unheard = value.boolean;
    } else if (key == "fixes") {
      row.fixes = read_fixes(value);
    } else if (key == "provenance") {
      row.provenance = read_provenance(value);
      if (!row.provenance)
        log::debug(target, "history: a row's provenance was not readable by this build; kept as not recorded");
    } else if (key == "outcome") {
      row.outcome = read_outcome(value);
      if (!row.outcome) log::debug(target, "history: a row's outcome was not readable by this build; kept as none");
    } else if (key == "name") {
      // A name that is not a string leaves the row unnamed instead of refusing the file.
      if (value.kind == Kind::string) row.name = clean_row_name(value.text);
    } else if (key == "heard_text") {
      if (value.kind == Kind::string && has_visible(value.text)) row.heard_text = std::move(value.text);
    } else if (key == "heard_fillers") {
      row.heard_fillers = visible_strings(value);
    } else if (key == "heard_backtracks") {
      row.heard_backtracks = visible_strings(value);
    }
  }
  // Can be judged only after the loop, once every member has been seen.
  if (!has_type || !has_text || !has_timestamp) throw DataError{n.end};
  row.id = new_uuid_v4();
  return row;
}

std::string_view category_name(json::ReadError::Category category) {
  switch (category) {
    case json::ReadError::Category::syntax: return "Syntax";
    case json::ReadError::Category::eof: return "Eof";
    case json::ReadError::Category::data: return "Data";
  }
  return "Syntax";
}

// Logs the category and place, not the text itself, and returns an unreadable outcome without
// rows. The source is used for the log line alone.
HistoryLoadOutcome did_not_parse(std::string_view text, std::string_view source, json::ReadError::Category category,
                                 std::size_t offset) {
  const auto [line, column] = json::line_and_column(text, offset);
  log::warn(target, "history: {} did not parse ({} at line {}, column {}); leaving it alone", source,
            category_name(category), line, column);
  return {HistoryLoadOutcome::Kind::unreadable, {}};
}

}  // namespace

namespace {

// Where a read that did not parse stopped, with its line and column when the text is at hand.
using Locate = std::function<HistoryLoadOutcome(json::ReadError::Category, std::size_t offset)>;
using ReadItems = std::function<std::expected<json::Node, json::ReadError>(const json::ItemSink&)>;

// Shared core of both entry points: read_items delivers the array's elements one by one, and
// did_not_parse_at builds the outcome for a failure. Without keep_newest all rows are kept. A
// failure anywhere discards the rows gathered so far, so a caller never gets part of a history.
HistoryLoadOutcome parse_rows(const ReadItems& read_items, const Locate& did_not_parse_at,
                              std::optional<std::size_t> keep_newest) {
  // Duplicates are judged per record: strict records refuse them, tolerant ones keep the last.
  // Each row is made as soon as its text ends, and the oldest go as the bound is passed.
  std::deque<HistoryEntry> rows;
  // Counts evicted rows too: 250 rows read under a bound of 100 give read = 250 and 100 rows kept.
  std::size_t read = 0;
  // Set when read_row throws inside the sink; the exception is caught there and its place kept
  // here, so it does not unwind through the JSON reader.
  std::optional<DataError> refused;
  // An evicted row's name goes to the first later row of its dictation, as the
  // ring's eviction does; when that row is not read yet, it waits here for it.
  std::unordered_map<std::string, std::string> waiting_names;
  // The front is the oldest row because the array is stored oldest first. A name is passed on only
  // if the row also has a session to match by.
  const auto evict_oldest = [&] {
    HistoryEntry gone = std::move(rows.front());
    rows.pop_front();
    if (!gone.session || !gone.name) return;
    const auto later = std::ranges::find(rows, gone.session, &HistoryEntry::session);
    if (later == rows.end()) {
      // At most one name waits per session: the next row of that session collects it before that
      // row can itself be evicted.
      waiting_names.emplace(*gone.session, std::move(*gone.name));
    } else if (!later->name) {
      later->name = std::move(gone.name);
    }
  };
  const auto take = [&](Node& item) {
    try {
      rows.push_back(read_row(item));
    } catch (const DataError& error) {
      refused = error;
      return false;
    }
    ++read;
    HistoryEntry& row = rows.back();
    // Must come before the eviction below. With a bound of 1 and rows A (session s, named), C (no
    // session), B (session s): adding C evicts A and its name waits, then adding B collects the
    // name before C goes.
    if (const auto waiting = row.session ? waiting_names.find(*row.session) : waiting_names.end();
        waiting != waiting_names.end()) {
      if (!row.name) row.name = std::move(waiting->second);
      waiting_names.erase(waiting);
    }
    // Each call adds one row, so removing one restores the bound. With a bound of 0 this removes
    // the row just added, so the reference to it must not be used past this point.
    if (keep_newest && rows.size() > *keep_newest) evict_oldest();
    return true;
  };
  auto parsed = read_items(take);
  // Checked before the reader's own result, because a refused row is the real cause whatever the
  // reader reports after being stopped.
  if (refused) return did_not_parse_at(json::ReadError::Category::data, refused->offset);
  if (!parsed) return did_not_parse_at(parsed.error().category, parsed.error().offset);
  // Valid JSON whose top level is not an array is refused as well.
  if (parsed->kind != Kind::array) return did_not_parse_at(json::ReadError::Category::data, parsed->end);
  return HistoryLoadOutcome{HistoryLoadOutcome::Kind::loaded, std::move(rows), read};
}

}  // namespace

HistoryLoadOutcome parse_history(std::string_view text, std::string_view source, std::optional<std::size_t> keep_newest) {
  return parse_rows(
      [&](const json::ItemSink& take) { return json::read_items(text, take, {.refuse_duplicates = false}); },
      [&](json::ReadError::Category category, std::size_t offset) {
        return did_not_parse(text, source, category, offset);
      },
      keep_newest);
}

// Reads from disk in chunks and tells three results apart: no file, a file that could not be read
// or parsed, and loaded rows. The elided path goes to the log; the real one is used for opening.
HistoryLoadOutcome load_history(const std::filesystem::path& path, std::optional<std::size_t> keep_newest) {
  const std::string source = redact::elided_path(path);
  auto file = ChunkedFile::open(path, history_file_cap);
  if (!file) {
    // Only a file that does not exist counts as a first run. Other failures to open it may hide
    // saved rows, so they are reported as unreadable.
    if (file.error().kind == IoErrorKind::not_found) {
      log::info(target, "history: no saved file \u2014 first run");
      return {HistoryLoadOutcome::Kind::no_file, {}};
    }
    log::warn(target, "history: {} could not be read ({}); leaving it alone", source, file.error().text());
    return {HistoryLoadOutcome::Kind::unreadable, {}};
  }
  // Streamed: a long History never stands in memory as text beside its rows.
  const json::ChunkFill fill = [&](char* into, std::size_t room) { return file->read(into, room); };
  HistoryLoadOutcome outcome = parse_rows(
      [&](const json::ItemSink& take) {
        return json::read_items_streamed(fill, file->size(), take, {.refuse_duplicates = false});
      },
      [&](json::ReadError::Category category, std::size_t offset) -> HistoryLoadOutcome {
        // A read that fails midway can look like text that ends too early, so the disk error is
        // checked first; otherwise the log would blame the JSON.
        if (file->error()) {
          log::warn(target, "history: {} could not be read ({}); leaving it alone", source, file->error()->text());
          return {HistoryLoadOutcome::Kind::unreadable, {}};
        }
        // Only a file that did not parse is read whole: to say when it is not
        // text at all, as a reader of the whole file would, or else where it stopped.
        const auto text = read_text_file(path, history_file_cap);
        // The path is opened a second time here, so this read can fail even though the first one
        // got under way.
        if (!text) {
          log::warn(target, "history: {} could not be read ({}); leaving it alone", source, text.error().text());
          return {HistoryLoadOutcome::Kind::unreadable, {}};
        }
        // The offset comes from the streamed pass and is applied to the text just read, which
        // supplies the line and column.
        return did_not_parse(*text, source, category, offset);
      },
      keep_newest);
  if (outcome.kind == HistoryLoadOutcome::Kind::loaded) {
    log::info(target, "history: loaded {} entries from {}", outcome.read, source);
  }
  return outcome;
}

// Loads the saved rows into the ring. A missing file changes neither the ring nor the flag, so
// saving is not held back; an unresolved path or an unreadable file raises HistoryUnreadable and
// leaves the ring as it was.
void restore_history(StateRegistry& state) {
  const auto path = history_file_path();
  if (!path) {
    log::warn(target, "history: could not resolve app_local_data_dir");
    // Nothing is written while the file's content is unverified.
    state.state<HistoryUnreadable>().store(true);
    return;
  }
  // The bound is already set from the settings, so rows past it are never all held at once.
  const std::optional<std::size_t> keep = state.state<History>().with(
      [](const HistoryRing& ring) { return ring.unlimited ? std::nullopt : std::optional<std::size_t>(ring.cap); });
  HistoryLoadOutcome outcome = load_history(*path, keep);
  switch (outcome.kind) {
    case HistoryLoadOutcome::Kind::unreadable: state.state<HistoryUnreadable>().store(true); return;
    case HistoryLoadOutcome::Kind::no_file: return;
    case HistoryLoadOutcome::Kind::loaded:
      if (outcome.rows.empty()) return;
      // The assignment replaces whatever rows the ring holds, so this has to run before new ones
      // are added.
      state.state<History>().with([&](HistoryRing& ring) {
        // Handed over, not copied: a long History is never held twice.
        ring.rows = std::move(outcome.rows);
        // The rows were cut to the bound as it stood before loading; this applies the ring's
        // present bound.
        trim_to_bound(ring);
      });
      return;
  }
}

}  // namespace zidivar_lib::history
