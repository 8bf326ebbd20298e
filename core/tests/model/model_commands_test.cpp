// The language and model commands as a page reaches them: the program's own
// registration, the real dispatcher, and the start-up load on the real speech
// library with the embedded image.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/registration.h"
#include "lib/dispatch.h"
#include "models/catalog_commands.h"
#include "settings/state.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transcribe/builtin_model.h"
#include "transcribe/fake_models.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib {
namespace {

using namespace std::chrono_literals;
using transcribe::ModelHost;
using transcribe::ModelLoader;
using transcribe::SpeechModel;
using zidivar_test::eventually;

// The set_model cases link to this file from the models folder, so a real load can run without
// copying the model.
const std::filesystem::path standin_file = ZIDIVAR_STANDIN_MODEL;

// whisper.cpp's loader, whose loads wait while `hold` is set, so a test can
// look at the transcriber while a load is in flight.
class HeldLoader final : public ModelLoader {
 public:
  // Changing the flag under the mutex keeps a waiting load from missing the wake-up. A load that
  // has already passed wait() is not stopped, so hold(true) has to come before the command that
  // starts the load.
  void hold(bool on) {
    std::lock_guard guard(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(const std::filesystem::path& p) override {
    wait();
    return real_->load_file(p);
  }
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(std::span<const unsigned char> i) override {
    wait();
    return real_->load_image(i);
  }

 private:
  // The lock is local to this method and is released before the real load begins, so hold() can
  // still be called while whisper.cpp reads a model. The predicate makes a load pass straight
  // through when nothing is held.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::shared_ptr<ModelLoader> real_ = transcribe::whisper_loader();
};

// The dispatcher is built from references to state and runtime, so both are declared above it and
// outlive it. The constructor registers the settings but no Transcriber, which lets a test choose
// whether one exists before start_model_load runs.
class ModelCommandsDispatched : public testing::Test {
 protected:
  ModelCommandsDispatched() {
    state.manage<settings::LanguageState>();
    state.manage<settings::ModelSelection>();
    commands::register_commands(dispatcher);
  }

  std::shared_ptr<ModelHost> make_host() {
    // The host starts out with its usual parts; then the loader is swapped for the one that can be
    // held, and free memory is fixed at 300 MB so that the memory verdicts do not depend on the
    // machine.
    auto h = transcribe::make_model_host(dir.path(), transcribe::builtin_model_image(),
                                         zidivar_test::detector_hearing_speech(), recorder.pill());
    h->loader = loader;
    h->available_memory_mb = [] { return std::optional<std::uint64_t>(300); };
    return h;
  }

  // Turns the dispatcher's callback into a blocking call: the responder fills a promise and the
  // test waits on its future for up to 20 scaled seconds. A timeout is recorded as a failure and
  // yields a default Reply, because an ASSERT cannot be used in a function that returns a value.
  Reply call(std::string command, Json args) {
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    Responder responder([&answered](Reply r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch_command(Invocation{command, std::move(args), "main", std::move(responder)}))
        << command << " is not registered";
    if (reply.wait_for(zidivar_test::scaled(20s)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return {};
    }
    return reply.get();
  }
  // The answer is JSON null while a load is in flight and the ready payload once it has settled.
  Json status() { return call("get_model_status", Json::object()).json; }
  // A load has ended once it told the pill; waiting for that also keeps the
  // load thread from outliving the recorder it reports to.
  bool pill_told(std::size_t times) {
    // The recorder's count runs from the start of the test, so a caller passes the total expected
    // so far, not the number of new updates.
    return eventually([&] { return recorder.pill_updates().size() >= times; });
  }

  zidivar_test::TempDir dir;
  zidivar_test::Recorder recorder;
  std::shared_ptr<HeldLoader> loader = std::make_shared<HeldLoader>();
  StateRegistry state;
  Runtime runtime;
  Dispatcher dispatcher{state, runtime};
};

// The fixed fields hold for every load here: a failed choice falls back to the embedded model, so
// ok stays true and fell_back alone tells the outcomes apart.
Json payload(bool fell_back) {
  return Json{{"ok", true}, {"fell_back", fell_back}, {"crashed_last_load", false}, {"multilingual", false}};
}

TEST_F(ModelCommandsDispatched, TheStartUpLoadRegistersTheTranscriberAndAnnouncesTheEmbeddedModel) {
  transcribe::start_model_load(state, make_host(), std::nullopt);
  // Checked without waiting for the load: both states have to be registered by the time
  // start_model_load returns, since a page may ask for them straight away.
  ASSERT_NE(state.try_state<transcribe::Transcriber>(), nullptr);
  ASSERT_NE(state.try_state<transcribe::ModelHostState>(), nullptr);

  ASSERT_TRUE(pill_told(1));
  EXPECT_EQ(status(), payload(false));
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "zidivar://model-ready");
  EXPECT_EQ(events[0].second, payload(false));
}

TEST_F(ModelCommandsDispatched, AnAlreadyRegisteredTranscriberIsKeptAndItIsTheOneTheLoadFills) {
  state.manage<transcribe::Transcriber>();
  // This handle is taken before the load starts. Had start_model_load put a new Transcriber in
  // place, the load would settle that one and this handle would stay empty.
  const auto kept = state.state<transcribe::Transcriber>().settled;
  transcribe::start_model_load(state, make_host(), std::nullopt);
  ASSERT_TRUE(pill_told(1));
  EXPECT_TRUE(kept->get().has_value());
  EXPECT_EQ(status(), payload(false));
}

struct SelectionCase {
  const char* name;
  Json model;
  bool fell_back;
};

class SetModelDispatched : public ModelCommandsDispatched, public testing::WithParamInterface<SelectionCase> {};

TEST_P(SetModelDispatched, StoresTheChoiceAnswersNullAtOnceAndTheStatusFollowsTheNewLoad) {
  std::filesystem::create_directories(dir.path() / "models");
  // The link goes in before the start-up load, but that load is given no choice and uses the
  // embedded image; the file matters once set_model names it.
  std::filesystem::create_symlink(standin_file, dir.path() / "models" / "standin.bin");
  transcribe::start_model_load(state, make_host(), std::nullopt);
  ASSERT_TRUE(pill_told(1));

  // The start-up load has already ended, so the hold catches just the load that set_model starts.
  // An answer arriving now proves that the command does not wait for its load.
  loader->hold(true);
  const Reply answer = call("set_model", Json{{"model", GetParam().model}});
  EXPECT_EQ(answer.kind, Reply::Kind::value);
  EXPECT_EQ(answer.json, nullptr);
  const std::optional<std::string> stored = state.state<settings::ModelSelection>().get();
  // A null model clears the stored choice, while a name is stored as given, even one whose load
  // will fall back.
  EXPECT_EQ(stored.has_value(), !GetParam().model.is_null());
  if (stored) EXPECT_EQ(*stored, GetParam().model.get<std::string>());
  EXPECT_EQ(status(), nullptr) << "the status answered while the new load was in flight";

  loader->hold(false);
  // One update came from the start-up load, so two more have to follow set_model before the status
  // is read.
  ASSERT_TRUE(pill_told(3));
  EXPECT_EQ(status(), payload(GetParam().fell_back));
}

// Null asks for the embedded model outright, so fell_back is false there; the absent file and the
// name with a path in it reach the same model with fell_back true.
INSTANTIATE_TEST_SUITE_P(Cases, SetModelDispatched,
                         testing::Values(SelectionCase{"a_file_in_the_models_folder", "standin.bin", false},
                                         SelectionCase{"a_file_that_is_not_there", "missing.bin", true},
                                         SelectionCase{"a_name_that_is_not_a_plain_file_name", "../standin.bin", true},
                                         SelectionCase{"none_the_built_in_model", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelCommandsDispatched, SetLanguageStoresTheCodeOrRefusesWithItsSentence) {
  // The language name with blanks around it is stored as its code, "fr". The refusals below must
  // leave that value in place, which the last line checks.
  EXPECT_EQ(call("set_language", Json{{"language", " French "}}).kind, Reply::Kind::value);
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "fr");
  EXPECT_TRUE(state.state<settings::LanguageState>().get().multilingual);

  for (const Json& args : {Json{{"language", "AUTO"}}, Json{{"language", "klingon"}}}) {
    const Reply refused = call("set_language", args);
    EXPECT_EQ(refused.kind, Reply::Kind::refusal) << args;
    EXPECT_EQ(refused.json, "That language is not one ZidiVar can dictate in.") << args;
  }
  // Leaving the argument out is refused too, rather than read as a reset.
  EXPECT_EQ(call("set_language", Json::object()).kind, Reply::Kind::refusal);
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "fr");
}

TEST_F(ModelCommandsDispatched, CheckModelMemoryWeighsTheModelAgainstTheFreeMemory) {
  transcribe::start_model_load(state, make_host(), std::nullopt);
  // Null stands for the built-in model. It needs 339 MB against the 300 MB the host reports, which
  // gives "tight". A file the catalog does not know has no requirement to compare, so the answer
  // is "cannot-tell" with a null figure.
  EXPECT_EQ(call("check_model_memory", Json{{"model", nullptr}}).json,
            (Json{{"required_mb", 339}, {"available_mb", 300}, {"verdict", "tight"}}));
  EXPECT_EQ(call("check_model_memory", Json{{"model", "unlisted.bin"}}).json,
            (Json{{"required_mb", nullptr}, {"available_mb", 300}, {"verdict", "cannot-tell"}}));
  EXPECT_TRUE(pill_told(1));
}

TEST_F(ModelCommandsDispatched, TheCatalogCommandsAnswerAPageInTheirWireForms) {
  transcribe::start_model_load(state, make_host(), std::nullopt);
  ASSERT_TRUE(pill_told(1));
  const Reply listed = call("list_models", Json::object());
  ASSERT_EQ(listed.kind, Reply::Kind::value);
  // The expected row goes through text so that both sides of the comparison are of the same Json
  // type.
  EXPECT_EQ(listed.json.at(0), Json::parse(models::builtin_model_row(transcribe::builtin_model_is_real()).dump()));
  // No models.json was written to the data folder, so the catalog is empty and the download below
  // is refused as unavailable.
  EXPECT_EQ(call("list_model_catalog", Json::object()).json, Json::array());
  EXPECT_EQ(call("model_download_in_progress", Json::object()).json, nullptr);
  const Reply refused = call("download_model", Json{{"id", "ggml-small.en.bin"}});
  EXPECT_EQ(refused.kind, Reply::Kind::refusal);
  EXPECT_EQ(refused.json, Json({{"kind", "unavailable"}}));
  const Reply bad_name = call("delete_model", Json{{"filename", "../settings.json"}});
  EXPECT_EQ(bad_name.kind, Reply::Kind::refusal);
  // The refusal is a plain sentence here, not an object with a kind, and it shows the last part of
  // the path with an ellipsis for the rest.
  EXPECT_EQ(bad_name.json, "refusing model id that is not a plain filename: \u2026/settings.json");
}

}  // namespace
}  // namespace zidivar_lib
