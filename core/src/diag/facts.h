#pragma once
// The facts block: a short fixed list of lines saying which build and which
// settings a diagnostic log comes from. Nothing in it names a file, a path or
// anything the user typed; every value passes the withholding rules alone.
#include <functional>
#include <string>
#include <string_view>

#include "lib/app_state.h"
#include "lib/build_identity.h"
#include "lib/state_registry.h"

namespace zidivar_lib::diag {

enum class SpeechModelFact { builtin, recognised, unrecognised };
enum class ModelLoadOutcome { still_loading, loaded, would_not_load };

struct FactsRecord {
  InjectMode typing_method = InjectMode::paste;
  DictationMode dictation_mode = DictationMode::flow;
  SpeechModelFact speech_model = SpeechModelFact::builtin;
  std::string model_id;  // only for a recognised model; a user's file is never named
  ModelLoadOutcome load = ModelLoadOutcome::still_loading;
  bool builtin_standin = false;  // the build's built-in model is the stand-in, not the English one
};

// What the speech recognition module answers once it exists.
struct FactsSources {
  // Whether an id is one of the catalog's (current or retired); null: none is, so
  // every selection shows as a file outside the catalog.
  std::function<bool(std::string_view id)> is_recognised_model;
  // The load report of the running transcriber; null: not registered yet, still loading.
  std::function<ModelLoadOutcome()> load_outcome;
};

// Copies each setting under its own lock, briefly.
FactsRecord settings_facts(const StateRegistry& state, const FactsSources& sources = {});

// The seven lines "{label:14}: {value}", each value withheld when it breaks a rule.
std::string platform_facts(const BuildIdentity& build, const FactsRecord& facts);

// Builds the block for this build and these settings and writes it to the diagnostic log.
void write_facts_block(const StateRegistry& state, const FactsSources& sources = {});

}  // namespace zidivar_lib::diag
