/*
 * Turns build identity and settings into the labelled block of facts for a diagnostic report, and
 * checks its exact wording. settings_facts reads the typing method, dictation mode and speech
 * model from the registry into a FactsRecord, and platform_facts phrases that record together with
 * a BuildIdentity. Values that could reveal something private or break the layout are replaced by
 * a reason. The registry states must be managed before settings_facts is called.
 */
#include "diag/facts.h"

#include <gtest/gtest.h>

#include "settings/state.h"

namespace zidivar_lib::diag {
namespace {

BuildIdentity build(std::string version = "1.0.3", std::string commit = "4334bcc") {
  return {.version = std::move(version), .commit = std::move(commit), .tree = TreeState::clean, .channel = "stable",
          .platform = "linux", .arch = "x86_64"};
}

// Returns the line from its label up to, but not including, the line break. A missing label gives
// an empty string, which then fails the comparison instead of throwing. The first match wins, so a
// label must not occur earlier in the block.
std::string line_of(const std::string& block, std::string_view label) {
  const std::size_t at = block.find(label);
  if (at == std::string::npos) return "";
  return block.substr(at, block.find('\n', at) - at);
}

// An empty FactsRecord is a valid one: its defaults read as Paste, Polished and a built-in model
// that is still loading.
TEST(DiagFacts, the_block_has_seven_labelled_lines) {
  EXPECT_EQ(platform_facts(build(), {}),
            "App version   : 1.0.3\n"
            "Build         : sha 4334bcc tree clean\n"
            "Update channel: stable\n"
            "Platform      : linux x86_64\n"
            "Typing method : Paste\n"
            "Dictation mode: Polished (flow)\n"
            "Speech model  : the built-in English model (still loading)\n");
}

TEST(DiagFacts, values_are_phrased_or_withheld_by_rule) {
  struct Case {
    BuildIdentity identity;
    FactsRecord facts;
    std::string_view label;
    std::string line;
  };
  // When a chosen model would not load, the line must name both the choice and the model that
  // really runs. An empty commit reads as unknown. A version of 121 characters or one with a quote
  // mark is withheld, but its label stays, so the reader can tell which fact is absent.
  const Case cases[] = {
      {build(), {.speech_model = SpeechModelFact::unrecognised, .load = ModelLoadOutcome::loaded}, "Speech model",
       "Speech model  : a model file not in the built-in catalog"},
      {build(),
       {.speech_model = SpeechModelFact::recognised, .model_id = "small.en", .load = ModelLoadOutcome::would_not_load},
       "Speech model", "Speech model  : small.en — it would NOT load, so the built-in English model is running"},
      {build(), {.load = ModelLoadOutcome::loaded, .builtin_standin = true}, "Speech model",
       "Speech model  : the built-in stand-in model, which types meaningless words"},
      {build(),
       {.speech_model = SpeechModelFact::recognised,
        .model_id = "small.en",
        .load = ModelLoadOutcome::would_not_load,
        .builtin_standin = true},
       "Speech model", "Speech model  : small.en — it would NOT load, so the built-in stand-in model is running"},
      {build(), {.typing_method = InjectMode::type, .dictation_mode = DictationMode::instant}, "Typing",
       "Typing method : Type"},
      {build(), {.dictation_mode = DictationMode::instant}, "Dictation", "Dictation mode: Live (instant)"},
      {build("1.0.3", ""), {}, "Build", "Build         : sha unknown tree clean"},
      {build(std::string(121, '1')), {}, "App version",
       "App version   : WITHHELD, it was longer than one of these facts should be"},
      {build("1.0\"beta"), {}, "App version", "App version   : WITHHELD, it quoted a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(platform_facts(c.identity, c.facts), c.label), c.line);
}

TEST(DiagFacts, settings_facts_never_names_a_model_file_the_catalog_does_not_know) {
  StateRegistry state;
  // Type is not the default, so finding it in the record proves that the setting was read.
  state.manage<InjectSettings>().mode.set(InjectMode::type);
  state.manage<settings::DictationModeState>();
  auto& selection = state.manage<settings::ModelSelection>();

  FactsRecord facts = settings_facts(state);
  EXPECT_EQ(facts.typing_method, InjectMode::type);
  EXPECT_EQ(facts.speech_model, SpeechModelFact::builtin);
  EXPECT_EQ(facts.load, ModelLoadOutcome::still_loading);

  selection.set("my-private-model.bin");
  // The catalog and the loader are reached through these two callbacks. Without them, as in the
  // call above, the load outcome stays at still loading.
  const FactsSources sources{.is_recognised_model = [](std::string_view id) { return id == "small.en"; },
                             .load_outcome = [] { return ModelLoadOutcome::loaded; }};
  facts = settings_facts(state, sources);
  EXPECT_EQ(facts.speech_model, SpeechModelFact::unrecognised);
  // A file name chosen by the user may be private, so an unknown model leaves only the fact that
  // it is unrecognised, and its name never enters the record.
  EXPECT_EQ(facts.model_id, "");
  EXPECT_EQ(facts.load, ModelLoadOutcome::loaded);

  selection.set("small.en");
  facts = settings_facts(state, sources);
  EXPECT_EQ(facts.speech_model, SpeechModelFact::recognised);
  EXPECT_EQ(facts.model_id, "small.en");
}

}  // namespace
}  // namespace zidivar_lib::diag
