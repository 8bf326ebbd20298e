/*
 * Collects the build's identity and the current settings into a record, turns the record into a
 * block of labelled lines, and passes the block to the diagnostic log. Reading the settings and
 * formatting them are separate steps, so the text depends only on the build and the record it is
 * given. Each value is screened alone as its line is added, and write_diag_report checks the
 * finished block once more.
 */
#include "diag/facts.h"

#include <optional>

#include <fmt/format.h>

#include "diag/diag.h"
#include "diag/line.h"
#include "settings/state.h"
#include "transcribe/builtin_model.h"

namespace zidivar_lib::diag {
namespace {

// Counted in bytes, not characters: a value of 120 bytes passes and one of 121 is withheld.
constexpr std::size_t max_fact_bytes = 120;

std::string_view tree_word(TreeState tree) {
  switch (tree) {
    case TreeState::clean: return "clean";
    case TreeState::dirty: return "modified";
    case TreeState::unknown: return "unknown";
  }
  return "unknown";
}

// Names the selected model, then adds how its loading went. A recognised "abc" that failed gives
// "abc — it would NOT load, so the built-in English model is running"; a loaded model gets no
// addition.
std::string speech_model_value(const FactsRecord& facts) {
  // A build made without the real model file must not be reported as running it.
  const std::string_view builtin = facts.builtin_standin ? "the built-in stand-in model" : "the built-in English model";
  std::string value;
  switch (facts.speech_model) {
    case SpeechModelFact::builtin:
      value = facts.builtin_standin ? "the built-in stand-in model, which types meaningless words" : builtin;
      break;
    case SpeechModelFact::recognised: value = facts.model_id; break;
    case SpeechModelFact::unrecognised: value = "a model file not in the built-in catalog"; break;
  }
  switch (facts.load) {
    case ModelLoadOutcome::still_loading: value += " (still loading)"; break;
    case ModelLoadOutcome::would_not_load: value += fmt::format(" — it would NOT load, so {} is running", builtin); break;
    case ModelLoadOutcome::loaded: break;
  }
  return value;
}

// Puts a reason in place of a value that is too long or breaks a rule. Screening values one by one
// means a bad one costs its own line and not the whole block.
void add_fact(std::string& block, std::string_view label, std::string_view value) {
  block += label;
  if (value.size() > max_fact_bytes) {
    block += ": WITHHELD, it was longer than one of these facts should be\n";
  } else if (const auto found = redact_diag_line(value)) {
    block += ": WITHHELD, ";
    block += *found;
    block += '\n';
  } else {
    block += ": ";
    block += value;
    block += '\n';
  }
}

}  // namespace

FactsRecord settings_facts(const StateRegistry& state, const FactsSources& sources) {
  FactsRecord facts;
  facts.typing_method = state.state<InjectSettings>().mode.get();
  facts.dictation_mode = state.state<settings::DictationModeState>().get();
  const std::optional<std::string> selected = state.state<settings::ModelSelection>().get();
  if (!selected) {
    facts.speech_model = SpeechModelFact::builtin;
  } else if (sources.is_recognised_model && sources.is_recognised_model(*selected)) {
    facts.speech_model = SpeechModelFact::recognised;
    facts.model_id = *selected;
  } else {
    facts.speech_model = SpeechModelFact::unrecognised;
  }
  facts.load = sources.load_outcome ? sources.load_outcome() : ModelLoadOutcome::still_loading;
  facts.builtin_standin = !transcribe::builtin_model_is_real();
  return facts;
}

// The labels are padded to 14 characters so that the colons line up. No blank line is put between
// the facts, because diag_header would split the block there.
std::string platform_facts(const BuildIdentity& build, const FactsRecord& facts) {
  std::string block;
  add_fact(block, "App version   ", build.version);
  add_fact(block, "Build         ",
           fmt::format("sha {} tree {}", build.commit.empty() ? "unknown" : build.commit, tree_word(build.tree)));
  add_fact(block, "Update channel", build.channel);
  add_fact(block, "Platform      ", fmt::format("{} {}", build.platform, build.arch));
  add_fact(block, "Typing method ", facts.typing_method == InjectMode::paste ? "Paste" : "Type");
  add_fact(block, "Dictation mode",
           facts.dictation_mode == DictationMode::flow ? "Polished (flow)" : "Live (instant)");
  add_fact(block, "Speech model  ", speech_model_value(facts));
  return block;
}

void write_facts_block(const StateRegistry& state, const FactsSources& sources) {
  write_diag_report(platform_facts(build_identity(), settings_facts(state, sources)));
}

}  // namespace zidivar_lib::diag
