#pragma once
// One row of the history, in memory and as "history.json" keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "transforms/output.h"

namespace zidivar_lib::history {

using u128 = unsigned __int128;

enum class HistoryEntryKind { transcription, error };
// problem: evidence of a failure (never written); notice: an ordinary event.
enum class RowSeverity { problem, notice };
enum class RowTag { not_typed, typing_failed, maybe_not_typed };

struct RowOutcome {
  RowTag tag = RowTag::not_typed;
  std::string reason;
  bool operator==(const RowOutcome&) const = default;
};

// Which speech model wrote the text: the built-in one, one of the catalog's,
// or a file of the user's whose name is not kept.
struct ProvenanceModel {
  enum class Kind { embedded, catalog, unrecognized };
  Kind kind = Kind::embedded;
  std::string catalog_id;
  bool operator==(const ProvenanceModel&) const = default;
};

struct Provenance {
  ProvenanceModel model;
  DictationMode mode = DictationMode::flow;
  bool operator==(const Provenance&) const = default;
};

struct HistoryEntry {
  std::string id;  // never written: each run mints fresh ids
  HistoryEntryKind kind = HistoryEntryKind::transcription;
  std::string text;
  std::uint64_t timestamp_ms = 0;
  std::optional<u128> elapsed_ms;
  std::optional<std::string> audio;  // a clip id; a pointer, not a promise
  RowSeverity severity = RowSeverity::problem;
  transforms::FixSummary fixes;
  std::optional<Provenance> provenance;
  std::optional<std::string> session;  // "<run tag>#<session number>"
  bool unheard = false;
  std::optional<std::string> name;
  std::optional<std::string> heard_text;
  std::vector<std::string> heard_fillers;
  std::vector<std::string> heard_backtracks;
  std::optional<RowOutcome> outcome;
};

// True when any of the summary's six members holds something.
bool has_fixes(const transforms::FixSummary& fixes);

}  // namespace zidivar_lib::history
