// The model load: the crash marker, the fallback order, generations, the
// outcome and its announcements, on real files in a temporary data folder.
#include "transcribe/transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "memcheck/memcheck.h"
#include "support/temp_dir.h"
#include "transcribe/fake_models.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::transcribe {
namespace {

using testing::ElementsAre;
using zidivar_test::eventually;
using zidivar_test::FakeLoader;
using zidivar_test::LogTap;
using zidivar_test::Recorder;

// Creates missing parent folders, since a fresh data folder has no models folder yet. The stream
// is a temporary, so the content is flushed and closed on return and a load may start right after.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// FakeLoader ignores the bytes; the size is what shows, as 32 bytes print as 0.0 MiB in the load's
// log line.
const unsigned char fake_image[32] = {};

// Gives each test its own data folder, a recorder and a host wired to the fake loader. Loads run
// on threads of their own, so a test starts one, waits for its pill update and then reads the
// outcome.
class ModelLoad : public testing::Test {
 protected:
  zidivar_test::TempDir dir;
  Recorder recorder;
  std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
  // Must stay below dir, recorder and loader: members are initialised in declaration order, and
  // making the host uses all three.
  std::shared_ptr<ModelHost> host = make_host(dir.path());
  Transcriber transcriber;

  std::shared_ptr<ModelHost> make_host(std::optional<std::filesystem::path> data_dir) {
    auto h = std::make_shared<ModelHost>();
    h->data_dir = std::move(data_dir);
    h->builtin_image = fake_image;
    h->loader = loader;
    h->detector = zidivar_test::detector_hearing_speech();
    h->pill_update = recorder.pill();
    return h;
  }
  std::filesystem::path models() const { return dir.path() / "models"; }
  std::filesystem::path marker() const { return dir.path() / "model-load.inflight"; }

  // Waits until `n` loads have published their outcome to the pill (their last step).
  void wait_for_published(std::size_t n) {
    // `n` counts the updates since the fixture was made, not since the last wait. A timeout ends
    // just this helper, because ASSERT returns from the function it stands in; the test itself
    // goes on.
    ASSERT_TRUE(eventually([&] { return recorder.pill_updates().size() >= n; }));
  }
  // The start-up load of the model setting, run to its end.
  ModelReadyPayload start(const std::optional<std::string>& model) {
    // Counted before the load is spawned, so that one finishing at once is still the one awaited.
    const std::size_t before = recorder.pill_updates().size();
    // 0 is the generation of a transcriber that no reload has touched; two reloads bring it to 2.
    spawn_model_load(host, transcriber, 0, configured_model_path(*host, model));
    wait_for_published(before + 1);
    return transcriber.settled->get().value_or(ModelReadyPayload{});
  }
  ModelOrigin origin() const {
    return transcriber.loaded->with([](const std::optional<LoadedModel>& m) { return m ? m->origin : ModelOrigin{}; });
  }
};

TEST_F(ModelLoad, WithNoModelSelectedTheBuiltInModelRunsAndNoMarkerIsTouched) {
  // A marker for some other model is laid down first, because a built-in load must neither remove
  // nor rewrite it.
  write_file(marker(), "other.bin");
  std::atomic<int> detectors_made{0};
  // The old factory is copied into the capture before the assignment replaces it; calling
  // host->detector from inside would make the lambda call itself without end. The counter is
  // atomic because the load runs on another thread.
  host->detector = [&detectors_made, made = host->detector] {
    ++detectors_made;
    return made();
  };
  LogTap tap;
  const ModelReadyPayload outcome = start(std::nullopt);
  EXPECT_GE(detectors_made.load(), 1) << "the voice-activity model was left for the first dictation to load";
  EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false, .multilingual = false}));
  EXPECT_EQ(origin().kind, ModelOrigin::Kind::embedded);
  EXPECT_THAT(loader->loads(), ElementsAre("image"));
  EXPECT_EQ(read_file(marker()), "other.bin");
  EXPECT_EQ(tap.count("transcribe: pre-flight — memory requirement or availability unknown; loading anyway"), 1);
  EXPECT_EQ(tap.count("transcribe: loading embedded ggml-base.en model (0.0 MiB)…"), 1);
  EXPECT_EQ(tap.count("transcribe: model ready in "), 1);
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].first, "zidivar://model-ready");
  EXPECT_EQ(recorder.events()[0].second.dump(),
            R"({"ok":true,"fell_back":false,"crashed_last_load":false,"multilingual":false})");
  EXPECT_THAT(recorder.pill_updates(), ElementsAre(StartAvailability::ready));
}

TEST_F(ModelLoad, ASelectedFileLoadsUnderTheMarkerAndTheMarkerGoesAfterwards) {
  write_file(models() / "mine.bin", "multilingual model");
  std::optional<std::string> marker_during_load;
  // Reads the marker from inside the load, since by the time start() returns it has been removed
  // again.
  loader->during_load = [&](const std::string&) { marker_during_load = read_file(marker()); };
  const ModelReadyPayload outcome = start("mine.bin");
  EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false, .multilingual = true}));
  EXPECT_EQ(marker_during_load, "mine.bin");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(origin().kind, ModelOrigin::Kind::unrecognized);
  EXPECT_THAT(loader->loads(), ElementsAre("file:mine.bin"));
}

TEST_F(ModelLoad, AMissingFileFallsBackWithTheMarkerWrittenAndRemoved) {
  std::optional<std::string> marker_during_load;
  loader->during_load = [&](const std::string&) { marker_during_load = read_file(marker()); };
  LogTap tap;
  const ModelReadyPayload outcome = start("gone.bin");
  EXPECT_TRUE(outcome.ok);
  EXPECT_TRUE(outcome.fell_back);
  EXPECT_FALSE(outcome.crashed_last_load);
  // The built-in image is the last load to run the hook, so the marker still names the missing
  // file while the fallback loads.
  EXPECT_EQ(marker_during_load, "gone.bin");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(origin().kind, ModelOrigin::Kind::embedded);
  EXPECT_EQ(tap.count("transcribe: selected model …/gone.bin not found; falling back to embedded base"), 1);
}

TEST_F(ModelLoad, AFileTheLibraryRefusesFallsBackWithItsReason) {
  write_file(models() / "broken.bin", "garbage");
  LogTap tap;
  const ModelReadyPayload outcome = start("broken.bin");
  EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = true, .crashed_last_load = false, .multilingual = false}));
  EXPECT_THAT(loader->loads(), ElementsAre("file:broken.bin", "image"));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(tap.count("transcribe: external model …/broken.bin failed to load (not a model); falling back to embedded base"), 1);
}

TEST_F(ModelLoad, WhenNoModelLoadsNothingIsReadyAndThePillWaits) {
  // With the built-in image refused too, nothing is left to fall back to. The load still publishes
  // one pill update, model_loading, and that is what lets start() return.
  loader->image_fails = true;
  LogTap tap;
  const ModelReadyPayload outcome = start(std::nullopt);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(transcriber.loaded->get().has_value());
  EXPECT_THAT(recorder.pill_updates(), ElementsAre(StartAvailability::model_loading));
  EXPECT_EQ(tap.count("transcribe: embedded model load failed: bad image"), 1);
  EXPECT_EQ(tap.count("transcribe: model load failed (no usable model)"), 1);
}

TEST_F(ModelLoad, AMarkerNamingAnotherModelIsRemovedAndTheSelectedOneLoads) {
  write_file(models() / "mine.bin", "model");
  write_file(marker(), "other.bin");
  const ModelReadyPayload outcome = start("mine.bin");
  EXPECT_FALSE(outcome.fell_back);
  EXPECT_THAT(loader->loads(), ElementsAre("file:mine.bin"));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(ModelLoad, AMarkerNamingTheSelectedModelSkipsItUntilItIsPickedAgain) {
  write_file(models() / "mine.bin", "model");
  write_file(marker(), "mine.bin");
  // Two rounds, because a skipped load must leave the marker in place: had the first start-up
  // removed it, the second would try the file again. A tap for each round keeps the expected count
  // at 1.
  for (int start_up = 0; start_up < 2; ++start_up) {
    LogTap tap;
    const ModelReadyPayload outcome = start("mine.bin");
    EXPECT_EQ(outcome, (ModelReadyPayload{.ok = true, .fell_back = true, .crashed_last_load = true, .multilingual = false}));
    EXPECT_EQ(read_file(marker()), "mine.bin");
    EXPECT_EQ(tap.count("transcribe: the last attempt to load the selected model never completed (crash marker "
                        "present) — loading the embedded model instead; picking a model in Settings retries"),
              1);
  }
  EXPECT_THAT(loader->loads(), ElementsAre("image", "image"));

  // Picking the model again tries the file in spite of the marker. The third update is this
  // reload's, after one from each start-up.
  reload_model(transcriber, host, configured_model_path(*host, "mine.bin"));
  wait_for_published(3);
  EXPECT_EQ(transcriber.settled->get(),
            (ModelReadyPayload{.ok = true, .fell_back = false, .crashed_last_load = false, .multilingual = false}));
  EXPECT_EQ(loader->loads().back(), "file:mine.bin");
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(ModelLoad, AMarkerThatCannotBeReadOrWrittenLeavesTheLoadUnguarded) {
  write_file(models() / "mine.bin", "model");
  std::filesystem::create_directories(marker());  // a folder where the marker file belongs
  LogTap tap;
  const ModelReadyPayload outcome = start("mine.bin");
  EXPECT_TRUE(outcome.ok);
  EXPECT_FALSE(outcome.fell_back);
  // The one folder blocks both the read before the load and the write that follows, hence two
  // warnings; neither stops the load.
  EXPECT_EQ(tap.count("WARN  zidivar_lib::memcheck] memcheck: crash marker unreadable (IsADirectory); proceeding as "
                      "if absent"),
            1);
  EXPECT_EQ(tap.count("WARN  zidivar_lib::memcheck] memcheck: could not write the crash marker (IsADirectory); a "
                      "crash during this load will not be detected"),
            1);
}

TEST_F(ModelLoad, AMarkerThatIsNotTextCountsAsAbsent) {
  write_file(models() / "mine.bin", "model");
  // Neither byte can occur in UTF-8, so the marker reads as invalid data and not as the name of a
  // model.
  write_file(marker(), "\xff\xfe");
  LogTap tap;
  EXPECT_FALSE(start("mine.bin").crashed_last_load);
  EXPECT_EQ(tap.count("memcheck: crash marker unreadable (InvalidData); proceeding as if absent"), 1);
}

TEST_F(ModelLoad, WithoutADataFolderAModelStillLoadsUnguarded) {
  const std::filesystem::path file = dir.path() / "elsewhere" / "mine.bin";
  write_file(file, "model");
  // This host has no data folder, so the path is handed over as a ModelChoice;
  // configured_model_path() would answer the built-in model here. marker() still names the usual
  // place, which must stay empty.
  host = make_host(std::nullopt);
  std::optional<std::string> marker_during_load;
  loader->during_load = [&](const std::string&) { marker_during_load = read_file(marker()); };
  spawn_model_load(host, transcriber, 0, ModelChoice{.path = file});
  wait_for_published(1);
  EXPECT_FALSE(transcriber.settled->get()->fell_back);
  EXPECT_EQ(marker_during_load, std::nullopt);
}

TEST_F(ModelLoad, TwoQuickReloadsInstallAndAnnounceOnlyTheSecond) {
  write_file(models() / "first.bin", "model");
  write_file(models() / "second.bin", "multilingual model");
  // The first load is held until the second has settled, so it finishes stale.
  std::mutex m;
  std::condition_variable cv;
  bool release_first = false;
  // Holds first.bin by its name, not by order of arrival, so the outcome is the same whichever
  // thread starts first; second.bin passes straight through.
  loader->during_load = [&](const std::string& what) {
    if (what != "first.bin") return;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release_first; });
  };
  LogTap tap;
  reload_model(transcriber, host, configured_model_path(*host, "first.bin"));
  reload_model(transcriber, host, configured_model_path(*host, "second.bin"));
  wait_for_published(1);
  {
    // Set under the mutex, so the waiting load cannot miss the change between its check and its
    // sleep.
    std::lock_guard lock(m);
    release_first = true;
  }
  cv.notify_all();
  // A stale load publishes nothing, so the freeing of its model is the sign that it has finished.
  // The counts below are taken after that, when a wrong announcement would already show.
  ASSERT_TRUE(eventually([&] { return !loader->freed().empty(); }));
  EXPECT_THAT(loader->freed(), ElementsAre("first.bin"));
  EXPECT_EQ(transcriber.settled->get()->multilingual, true);
  EXPECT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.pill_updates().size(), 1u);
  EXPECT_EQ(transcriber.generation->load(), 2u);
  EXPECT_EQ(tap.count("transcribe: discarding stale model load (generation 1, current 2)"), 1);
}

TEST_F(ModelLoad, AReloadEmptiesTheTranscriberAtOnce) {
  start(std::nullopt);
  std::atomic<bool> release{false};
  // Keeps the reload open while the checks below look at the emptied transcriber; the wait ends at
  // the time limit of eventually() at the latest.
  loader->during_load = [&](const std::string&) { eventually([&] { return release.load(); }); };
  reload_model(transcriber, host, {});
  EXPECT_FALSE(transcriber.loaded->get().has_value());
  EXPECT_FALSE(transcriber.settled->get().has_value());
  // Called by hand to put the state in between on record: update 1 came from start(), this is
  // update 2, and the end of the reload is update 3.
  publish_start_availability(*host, transcriber);
  release = true;
  wait_for_published(3);
  EXPECT_THAT(recorder.pill_updates(),
              ElementsAre(StartAvailability::ready, StartAvailability::model_loading, StartAvailability::ready));
}

struct OriginCase {
  const char* name;
  const char* file;
  const char* manifest;  // "models.json", or empty
  ModelOrigin origin;
  bool no_timestamps;
};

class LoadedOrigin : public ModelLoad, public testing::WithParamInterface<OriginCase> {};

TEST_P(LoadedOrigin, NamesTheModelAndTakesItsDecodingFlagFromTheCatalog) {
  const OriginCase& c = GetParam();
  write_file(models() / c.file, "model");
  if (*c.manifest) write_file(dir.path() / "models.json", c.manifest);
  start(c.file);
  EXPECT_EQ(origin(), c.origin);
  auto engine = transcriber.loaded->get()->engine;
  // The cast to a reference throws std::bad_cast if the engine is of another type, which fails the
  // test here.
  EXPECT_EQ(dynamic_cast<const WhisperEngine&>(*engine).no_timestamps(), c.no_timestamps);
}

// The last case separates the two answers: the override entry turns the flag on for mine.bin, yet
// its origin stays unrecognized with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedOrigin,
    testing::Values(
        OriginCase{"retired_id_is_a_catalog_model", "ggml-base.bin", "", {ModelOrigin::Kind::catalog, "ggml-base.bin"}, false},
        OriginCase{"other_file_is_unrecognized", "mine.bin", "", {ModelOrigin::Kind::unrecognized, ""}, false},
        OriginCase{"override_entry_sets_no_timestamps", "mine.bin",
                   R"({"models":[{"id":"mine.bin","label":"M","note":"n","size_bytes":5,"no_timestamps":true}]})",
                   {ModelOrigin::Kind::unrecognized, ""}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelLoad, TheEngineDecodesWithTheHostsDetector) {
  start(std::nullopt);
  auto engine = transcriber.loaded->get()->engine;
  const std::vector<std::int16_t> samples(16000, 500);
  auto result = engine->transcribe(DecodeRequest{.samples = samples, .plan = {"en", std::nullopt, LanguageSource::chosen}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "from built-in");
  // 16000 samples hold 62 whole frames of 256, or 15872 samples; the 128 left over do not count. A
  // frame lasts 16 ms at 16 kHz and each one is heard as speech, which gives 992 ms.
  EXPECT_EQ(result->speech_ms, 62u * 16);
}

TEST_F(ModelLoad, ThePreflightWeighsTheBuiltInModelAgainstFreeMemory) {
  // 300 MB is less than the 339 MB the model needs, yet the check only warns: the load goes ahead
  // and succeeds.
  host->available_memory_mb = [] { return std::optional<std::uint64_t>(300); };
  LogTap tap;
  start(std::nullopt);
  EXPECT_EQ(tap.count("transcribe: pre-flight — the model needs about 339 MB and 300 MB are available (tight); "
                      "loading anyway"),
            1);
  EXPECT_TRUE(transcriber.settled->get()->ok);
}

// ---- the configured model path and the models folder ----

struct PathCase {
  const char* name;
  std::optional<std::string> id;
  // Both flags false stands for the built-in model by choice: nothing was selected, so there is
  // nothing to refuse.
  bool has_path;
  bool unusable;
};

class ConfiguredPath : public ModelLoad, public testing::WithParamInterface<PathCase> {};

TEST_P(ConfiguredPath, IsAPlainFileNameInTheModelsFolderOrTheBuiltInModel) {
  const PathCase& c = GetParam();
  LogTap tap;
  const ModelChoice choice = configured_model_path(*host, c.id);
  EXPECT_EQ(choice.path.has_value(), c.has_path);
  EXPECT_EQ(choice.selection_unusable, c.unusable);
  if (c.has_path) EXPECT_EQ(*choice.path, models() / *c.id);
  if (c.unusable) {
    EXPECT_EQ(tap.count("WARN  zidivar_lib::commands] settings: refusing model id that is not a plain filename: "), 1);
    EXPECT_EQ(tap.count("; using the embedded model"), 1);
  }
}

// "../settings.json" would step out of the models folder, which a plain name cannot do. A space or
// a leading dot makes an id unusable as well, even without a slash.
INSTANTIATE_TEST_SUITE_P(Cases, ConfiguredPath,
                         testing::Values(PathCase{"none_is_the_built_in_model", std::nullopt, false, false},
                                         PathCase{"plain_name", "ggml-small.bin", true, false},
                                         PathCase{"slash", "../settings.json", false, true},
                                         PathCase{"space", "my model.bin", false, true},
                                         PathCase{"leading_dot", ".hidden.bin", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelLoad, TheModelsFolderIsCreatedOwnerOnly) {
  const std::filesystem::path data = dir.path() / "fresh" / "in.tovu.zidivar";
  host = make_host(data);
  ASSERT_EQ(models_dir(*host), data / "models");
  struct stat st{};
  ASSERT_EQ(::stat((data / "models").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries; 0700 leaves group and others
  // without access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ModelLoad, AModelsFolderThatCannotBeMadeIsStillNamed) {
  // A regular file where the data folder belongs makes mkdir fail with ENOTDIR, error 20 on Linux.
  // The path is still returned, so callers get a name even when the folder is not there.
  write_file(dir.path() / "data", "a file, not a folder");
  host = make_host(dir.path() / "data");
  LogTap tap;
  EXPECT_EQ(models_dir(*host), dir.path() / "data" / "models");
  EXPECT_EQ(tap.count("settings: mkdir …/models failed: Not a directory (os error 20)"), 1);
}

TEST_F(ModelLoad, WithoutADataFolderASelectionConfiguresTheBuiltInModel) {
  host = make_host(std::nullopt);
  EXPECT_EQ(models_dir(*host), std::nullopt);
  // mine.bin is a plain name, but with no folder to look in the selection counts as unusable,
  // which sets it apart from having selected nothing.
  EXPECT_EQ(configured_model_path(*host, "mine.bin"), (ModelChoice{.path = std::nullopt, .selection_unusable = true}));
}

TEST_F(ModelLoad, AnEarlyLoadIsReadyBeforeStartUpButTellsNobodyUntilItIsRegistered) {
  const std::shared_ptr<EarlyModelLoad> early = begin_model_load(host, std::nullopt);
  // Polls the holder itself, because an early load sends no pill update to wait for.
  ASSERT_TRUE(eventually([&] {
    return early->transcriber.loaded->with([](const std::optional<LoadedModel>& m) { return m.has_value(); });
  }));
  EXPECT_TRUE(recorder.pill_updates().empty());
  EXPECT_TRUE(recorder.events().empty());

  StateRegistry state;
  start_model_load(state, host, std::nullopt, early);
  wait_for_published(1);
  // Compares the holders, not what they hold: start-up took over the early load, so the image is
  // loaded once and not twice.
  EXPECT_EQ(state.state<Transcriber>().loaded, early->transcriber.loaded);
  EXPECT_THAT(loader->loads(), ElementsAre("image"));
  EXPECT_THAT(recorder.pill_updates(), ElementsAre(StartAvailability::ready));
  ASSERT_EQ(recorder.events().size(), 1u);
}

TEST_F(ModelLoad, AnEarlyLoadOfAnotherModelThanStartUpSettledOnIsReplaced) {
  write_file(models() / "mine.bin", "multilingual model");
  // The early load may be running or already done when start-up replaces it; the checks below hold
  // for both.
  const std::shared_ptr<EarlyModelLoad> early = begin_model_load(host, std::nullopt);
  StateRegistry state;
  start_model_load(state, host, std::string("mine.bin"), early);
  wait_for_published(1);
  const Transcriber& registered = state.state<Transcriber>();
  ASSERT_TRUE(eventually([&] { return registered.settled->get().has_value(); }));
  EXPECT_TRUE(registered.settled->get()->multilingual);
  EXPECT_EQ(registered.loaded->with([](const std::optional<LoadedModel>& m) { return m ? m->origin : ModelOrigin{}; }).kind,
            ModelOrigin::Kind::unrecognized);
  // The early load, once done, finds itself replaced and says nothing: its
  // model is let go once its thread has dealt with it.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(loader->freed(), "built-in") == 1; }))
      << "the early load's model was never let go";
  EXPECT_THAT(recorder.pill_updates(), ElementsAre(StartAvailability::ready));
  EXPECT_EQ(recorder.events().size(), 1u);
}

TEST(RemoveModelPath, SaysWhatStayedOnDisk) {
  zidivar_test::TempDir dir;
  write_file(dir.path() / "a.bin", "x");
  write_file(dir.path() / "full" / "inside", "x");

  const RemovedPath removed = remove_model_path(dir.path() / "a.bin", "…/a.bin");
  EXPECT_TRUE(removed.removed);
  EXPECT_TRUE(removed.leftovers.empty());

  // The file is already gone: nothing was removed, but nothing stayed behind either, so there is
  // no leftover to report.
  const RemovedPath missing = remove_model_path(dir.path() / "a.bin", "…/a.bin");
  EXPECT_FALSE(missing.removed);
  EXPECT_TRUE(missing.leftovers.empty());

  // A folder with content is not emptied first, so removal fails with ENOTEMPTY, 39 on Linux. The
  // leftover is named by the label passed in, not by its real path.
  const RemovedPath stuck = remove_model_path(dir.path() / "full", "…/full");
  EXPECT_FALSE(stuck.removed);
  EXPECT_THAT(stuck.leftovers, ElementsAre("…/full: Directory not empty (os error 39)"));
}

}  // namespace
}  // namespace zidivar_lib::transcribe
