// The language and model commands, with the real load protocol over a
// loader that needs no speech library.
#include "models/selection_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "transcribe/fake_models.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::models {
namespace {

using testing::ElementsAre;
using transcribe::ModelReadyPayload;
using transcribe::StartAvailability;
using zidivar_test::eventually;
using zidivar_test::LogTap;

struct LanguageCase {
  const char* name;
  std::string requested;
  // Holds the code expected in the settings afterwards, which can differ from the request:
  // "French" is stored as "fr".
  std::optional<std::string> stored;  // none: refused
};

class SetLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(SetLanguage, StoresWhisperShortCodeOrRefusesAndChangesNothing) {
  const LanguageCase& c = GetParam();
  settings::LanguageState state;
  int saves = 0;
  // Must exist before set_language runs, or the log line counted below would be missed.
  LogTap tap;
  auto answer = set_language(state, [&] { ++saves; }, c.requested);
  const settings::LanguageSettings now = state.get();
  if (c.stored) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(now.language, *c.stored);
    // Set even when the choice is "en", which is also the initial language, so this flag is what
    // tells a deliberate choice of English from an untouched default.
    EXPECT_TRUE(now.multilingual);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(tap.count("INFO  zidivar_lib::commands] settings: dictation language set to " + *c.stored), 1);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "That language is not one ZidiVar can dictate in.");
    // A refusal must leave the defaults of the fresh state in place and must not trigger a save.
    EXPECT_EQ(now.language, "en");
    EXPECT_FALSE(now.multilingual);
    EXPECT_EQ(saves, 0);
  }
}

// Surrounding spaces and tabs are trimmed, and a code may be in capitals, but "auto" must be lower
// case after trimming. The explicit length in nul_inside keeps the zero byte and the "x" behind
// it; built from the bare literal, the string would end at "fr" and be a valid code. The two long
// strings check that size alone brings the ordinary refusal.
INSTANTIATE_TEST_SUITE_P(Cases, SetLanguage,
                         testing::Values(LanguageCase{"code_with_spaces", " fr ", "fr"},
                                         LanguageCase{"english_name", "French", "fr"},
                                         LanguageCase{"upper_case_code", "DE", "de"},
                                         LanguageCase{"english_marks_the_choice_too", "en", "en"},
                                         LanguageCase{"auto", "auto", "auto"},
                                         LanguageCase{"auto_with_spaces", "  auto\t", "auto"},
                                         LanguageCase{"auto_in_capitals", "AUTO", std::nullopt},
                                         LanguageCase{"auto_capitalised", "Auto", std::nullopt},
                                         LanguageCase{"empty", "", std::nullopt},
                                         LanguageCase{"only_spaces", "   ", std::nullopt},
                                         LanguageCase{"unknown", "klingon", std::nullopt},
                                         LanguageCase{"nul_inside", std::string("fr\0x", 4), std::nullopt},
                                         LanguageCase{"the_longest_name", "Haitian Creole", "ht"},
                                         LanguageCase{"a_thousand_bytes", std::string(1000, 'a'), std::nullopt},
                                         LanguageCase{"a_mebibyte", std::string(1 << 20, 'a'), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Wires a real Transcriber to a fake loader over a temporary data directory. Members are
// initialised in the order they are declared, so `dir`, `recorder` and `loader` must stay above
// `host`, whose initialiser uses them. Destruction runs in reverse, so the transcriber goes before
// the host and the things its loads use.
class ModelCommands : public testing::Test {
 protected:
  zidivar_test::TempDir dir;
  zidivar_test::Recorder recorder;
  std::shared_ptr<zidivar_test::FakeLoader> loader = std::make_shared<zidivar_test::FakeLoader>();
  std::shared_ptr<transcribe::ModelHost> host = [this] {
    // Static, so the bytes outlive the lambda that hands them to the host.
    static const unsigned char image[8] = {};
    auto h = std::make_shared<transcribe::ModelHost>();
    h->data_dir = dir.path();
    h->builtin_image = image;
    h->loader = loader;
    h->detector = zidivar_test::detector_hearing_speech();
    h->pill_update = recorder.pill();
    return h;
  }();
  transcribe::Transcriber transcriber;
  settings::ModelSelection selection;
  int saves = 0;
  PersistSettings persist = [this] { ++saves; };

  void put(const std::string& path, std::string_view content) {
    const auto file = dir.path() / path;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a load looks for it.
    std::ofstream(file, std::ios::binary) << content;
  }
  // A load's outcome once it has been published (the pill update is its last step).
  ModelReadyPayload settled_after(std::size_t published) {
    EXPECT_TRUE(eventually([&] {
      return recorder.pill_updates().size() >= published && get_model_status(transcriber).has_value();
    }));
    return get_model_status(transcriber).value_or(ModelReadyPayload{});
  }
};

TEST_F(ModelCommands, SetModelEmptiesTheStatusUntilTheNewLoadSettles) {
  // Atomic because the load reads it on another thread while the test sets it.
  std::atomic<bool> release{false};
  // Holds the load open until the flag is set, so the checks in between see the unsettled state
  // however fast the fake loader is.
  loader->during_load = [&](const std::string&) { eventually([&] { return release.load(); }); };
  LogTap tap;
  set_model(selection, transcriber, host, persist, std::nullopt);
  // An empty status means a load is under way; a result from an earlier model must not show
  // through.
  EXPECT_EQ(get_model_status(transcriber), std::nullopt);
  EXPECT_THAT(recorder.pill_updates(), ElementsAre(StartAvailability::model_loading));
  EXPECT_EQ(saves, 1);
  release = true;
  EXPECT_EQ(settled_after(2), (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false,
                                                 .multilingual = false}));
  EXPECT_EQ(selection.get(), std::nullopt);
  EXPECT_EQ(tap.count("INFO  zidivar_lib::commands] settings: active model set to none (the built-in model)"), 1);
}

TEST_F(ModelCommands, PickingTheModelInUseAgainClearsItsCrashMarkerAndRetries) {
  put("models/mine.bin", "model");
  // The marker names the very model about to be picked, as if a load of it had never finished.
  put("model-load.inflight", "mine.bin");
  set_model(selection, transcriber, host, persist, "mine.bin");
  EXPECT_FALSE(settled_after(2).fell_back);
  EXPECT_EQ(selection.get(), "mine.bin");
  // The fake loader logs "file:" plus the name for a model file and "image" for the built-in
  // model, so this shows one attempt at the file and no fallback.
  EXPECT_THAT(loader->loads(), ElementsAre("file:mine.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "model-load.inflight"));
}

struct FallbackCase {
  const char* name;
  std::string model;
};

// Uses WithParamInterface because ModelCommands already derives from testing::Test; TestWithParam
// would bring in a second copy of that base.
class ModelFallback : public ModelCommands, public testing::WithParamInterface<FallbackCase> {};

TEST_P(ModelFallback, ASelectionThatGivesNoModelFileSaysTheBuiltInModelRuns) {
  LogTap tap;
  set_model(selection, transcriber, host, persist, GetParam().model);
  // Falling back still counts as a successful load: `ok` stays true and `fell_back` carries the
  // news.
  EXPECT_EQ(settled_after(2), (ModelReadyPayload{.ok = true, .fell_back = true, .crashed_last_load = false,
                                                 .multilingual = false}));
  EXPECT_EQ(selection.get(), GetParam().model);  // stored as given
  // Neither name leads to an attempt at a file; the built-in image is the single load.
  EXPECT_THAT(loader->loads(), ElementsAre("image"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelFallback,
                         testing::Values(FallbackCase{"not_a_plain_name", "../settings.json"},
                                         FallbackCase{"not_in_the_models_folder", "missing.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelCommands, TheMemoryCheckOfTheBuiltInModelWithoutAFigureCannotTell) {
  // An empty optional stands for a system that gives no free-memory figure. It must appear as null
  // in the JSON, not as 0, while the requirement is still reported.
  host->available_memory_mb = [] { return std::optional<std::uint64_t>(); };
  EXPECT_EQ(to_json(check_model_memory(*host, std::nullopt)).dump(),
            R"({"required_mb":339,"available_mb":null,"verdict":"cannot-tell"})");
}

struct MemoryCase {
  const char* name;
  std::optional<std::string> model;
  std::optional<std::uint64_t> available;
  MemoryCheckView view;
};

class MemoryCheck : public ModelCommands, public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryCheck, WeighsTheCatalogFigureAgainstFreeMemory) {
  // Just the catalog is written, not the model files, so the answer has to come from
  // `resident_mb`. The entry "plain.bin" has a `size_bytes` but no such figure, and its verdict is
  // cannot_tell: the file size is not used as a substitute.
  put("models.json", R"({"models": [
      {"id": "big.bin", "label": "B", "note": "n", "size_bytes": 1, "resident_mb": 900},
      {"id": "plain.bin", "label": "P", "note": "n", "size_bytes": 1}]})");
  host->available_memory_mb = [a = GetParam().available] { return a; };
  EXPECT_EQ(check_model_memory(*host, GetParam().model), GetParam().view);
}

using memcheck::MemoryVerdict;
// With the built-in requirement of 339, 4000 available fits and 300 is tight. Without a
// requirement the available figure is still passed on, but the verdict is cannot_tell, whether the
// entry lacks the figure or the catalog lacks the entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryCheck,
    testing::Values(MemoryCase{"built_in_fits", std::nullopt, 4000, {339, 4000, MemoryVerdict::fits}},
                    MemoryCase{"built_in_is_tight", std::nullopt, 300, {339, 300, MemoryVerdict::tight}},
                    MemoryCase{"catalog_figure", "big.bin", 4000, {900, 4000, MemoryVerdict::fits}},
                    MemoryCase{"entry_without_a_figure", "plain.bin", 4000, {std::nullopt, 4000, MemoryVerdict::cannot_tell}},
                    MemoryCase{"model_the_catalog_does_not_list", "mine.bin", 4000,
                               {std::nullopt, 4000, MemoryVerdict::cannot_tell}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zidivar_lib::models
