/*
 * Turns history rows into indented JSON text and puts that text on disk. history_write takes a
 * snapshot of the ring, serialize_history runs one Writer over one output string, and write_row
 * emits each row's members in a fixed order. Optional members are left out when they hold nothing
 * or their default, which the loader reads back as that same default. Spellings and shapes chosen
 * here must stay in step with what the loader accepts, since a mismatch there drops a detail or
 * refuses the whole history.
 */
#include "history/file_format.h"

#include "history/ring.h"
#include "lib/atomic_write.h"
#include "lib/log.h"
#include "redact/redact.h"

namespace zidivar_lib::history {
namespace {

// read_outcome matches these spellings exactly; a tag it does not know makes the loader drop the
// row's outcome.
constexpr std::string_view tag_name(RowTag tag) {
  switch (tag) {
    case RowTag::not_typed: return "not-typed";
    case RowTag::typing_failed: return "typing-failed";
    case RowTag::maybe_not_typed: return "maybe-not-typed";
  }
  return "not-typed";
}

// Quotes, backslashes and control bytes are escaped; every other byte is copied as it is, so UTF-8
// sequences pass through whole and the text must already be valid UTF-8.
void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control character
    // below 0x20.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// An object or array being written: the first member opens the bracket's
// line, each later one is preceded by a comma and a line break.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  // The line break is unconditional, so an empty list would spread over two lines; callers skip
  // empty lists instead. Clearing first_ afterwards lets one flag serve all depths: the enclosing
  // bracket has just received a member, so its next one needs a comma.
  void close(char bracket) {
    --depth_;
    out_.push_back('\n');
    indent();
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts an array element.
  void item() {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    indent();
  }
  // Starts an object member.
  void key(std::string_view name) {
    item();
    append_string(out_, name);
    out_ += ": ";
  }
  void string(std::string_view text) { append_string(out_, text); }
  void number(u128 value) { out_ += u128_decimal(value); }
  // Copies without quoting or escaping, so the caller must pass a complete JSON token.
  void raw(std::string_view text) { out_ += text; }
  void marks(std::string_view name, const std::vector<transforms::CorrectionMark>& marks) {
    if (marks.empty()) return;
    key(name);
    open('[');
    for (const auto& m : marks) {
      item();
      open('{');
      key("start");
      number(m.start);
      key("end");
      number(m.end);
      key("pair");
      number(m.pair);
      close('}');
    }
    close(']');
  }
  void strings(std::string_view name, const std::vector<std::string>& list) {
    if (list.empty()) return;
    key(name);
    open('[');
    for (const std::string& s : list) {
      item();
      string(s);
    }
    close(']');
  }

 private:
  void indent() { out_.append(2 * depth_, ' '); }
  std::string& out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

// Call this only when has_fixes is true; zero counts and empty lists are omitted, and read_fixes
// leaves them at zero or empty.
void write_fixes(Writer& w, const transforms::FixSummary& f) {
  w.key("fixes");
  w.open('{');
  if (!f.corrections.empty()) {
    w.key("corrections");
    w.open('[');
    for (const auto& s : f.corrections) {
      w.item();
      w.open('{');
      w.key("from");
      w.string(s.from);
      w.key("to");
      w.string(s.to);
      w.key("count");
      w.number(s.count);
      w.close('}');
    }
    w.close(']');
  }
  if (f.snippets != 0) {
    w.key("snippets");
    w.number(f.snippets);
  }
  if (!f.snippets_fired.empty()) {
    w.key("snippets_fired");
    w.open('[');
    for (const auto& s : f.snippets_fired) {
      w.item();
      w.open('{');
      w.key("trigger");
      w.string(s.trigger);
      w.key("count");
      w.number(s.count);
      w.close('}');
    }
    w.close(']');
  }
  if (f.tidied != 0) {
    w.key("tidied");
    w.number(f.tidied);
  }
  w.marks("marks", f.marks);
  w.marks("snippet_marks", f.snippet_marks);
  w.close('}');
}

// The model is a bare string except for a catalog model, which is an object with exactly one
// member; read_provenance insists on that count.
void write_provenance(Writer& w, const Provenance& p) {
  w.key("provenance");
  w.open('{');
  w.key("model");
  switch (p.model.kind) {
    case ProvenanceModel::Kind::embedded: w.string("embedded"); break;
    case ProvenanceModel::Kind::unrecognized: w.string("unrecognized"); break;
    case ProvenanceModel::Kind::catalog:
      w.open('{');
      w.key("catalog");
      w.string(p.model.catalog_id);
      w.close('}');
      break;
  }
  w.key("mode");
  w.string(p.mode == DictationMode::flow ? "flow" : "instant");
  w.close('}');
}

// Type, text and timestamp are written even when empty or zero, because read_row refuses a row
// that lacks one of them.
void write_row(Writer& w, const HistoryEntry& row) {
  w.open('{');
  w.key("type");
  w.string(row.kind == HistoryEntryKind::transcription ? "transcription" : "error");
  w.key("text");
  w.string(row.text);
  w.key("timestamp_ms");
  w.number(row.timestamp_ms);
  if (row.elapsed_ms) {
    w.key("elapsed_ms");
    w.number(*row.elapsed_ms);
  }
  if (row.audio) {
    w.key("audio");
    w.string(*row.audio);
  }
  // A missing severity is read back as problem, the field's default, so just the other value is
  // stored.
  if (row.severity == RowSeverity::notice) {
    w.key("severity");
    w.string("notice");
  }
  if (has_fixes(row.fixes)) write_fixes(w, row.fixes);
  if (row.provenance) write_provenance(w, *row.provenance);
  if (row.session) {
    w.key("session");
    w.string(*row.session);
  }
  if (row.unheard) {
    w.key("unheard");
    w.raw("true");
  }
  if (row.name) {
    w.key("name");
    w.string(*row.name);
  }
  if (row.heard_text) {
    w.key("heard_text");
    w.string(*row.heard_text);
  }
  w.strings("heard_fillers", row.heard_fillers);
  w.strings("heard_backtracks", row.heard_backtracks);
  if (row.outcome) {
    w.key("outcome");
    w.open('{');
    w.key("tag");
    w.string(tag_name(row.outcome->tag));
    w.key("reason");
    w.string(row.outcome->reason);
    w.close('}');
  }
  w.close('}');
}

}  // namespace

// Digits come out lowest first and are then reversed: 305 is collected as 5, 0, 3. The largest
// 128-bit value has 39 digits, so the buffer of 40 suffices.
std::string u128_decimal(u128 value) {
  if (value == 0) return "0";
  char digits[40];
  std::size_t n = 0;
  while (value != 0) {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  std::string out;
  out.reserve(n);
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

std::string serialize_history(const std::vector<HistoryEntry>& rows) {
  std::string out;
  out.reserve(128);
  // The Writer would put a line break between the brackets.
  if (rows.empty()) return "[]";
  Writer w(out);
  w.open('[');
  for (const HistoryEntry& row : rows) {
    w.item();
    write_row(w, row);
  }
  w.close(']');
  return out;
}

std::expected<void, IoError> history_write(const std::filesystem::path& path, const History& history, bool durable) {
  // Text and logged count both come from this one vector, so they agree even if the ring changes
  // meanwhile.
  const std::vector<HistoryEntry> rows = history_snapshot(history);
  const std::string bytes = serialize_history(rows);
  auto written = durable ? atomic_write_durable(path, bytes) : atomic_write(path, bytes);
  if (!written) return written;
  log::debug("zidivar_lib::history", "history: wrote {} entries to {}", rows.size(), redact::elided_path(path));
  return {};
}

}  // namespace zidivar_lib::history
