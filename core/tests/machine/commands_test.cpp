// The dictation commands: their requests as the dispatcher decodes them, the
// start's declines in their order, and the three dictation settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/registration.h"
#include "lib/runtime.h"
#include "machine/commands.h"
#include "machine/machine_fixture.h"
#include "settings/state.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using machine::AppState;

// Adds a runtime and a command context to the machine fixture. As a member of the derived class,
// the runtime is destroyed before anything `MachineTest` owns.
class DictationCommands : public MachineTest {
 protected:
  CommandContext context() { return CommandContext{state, runtime, "overlay"}; }
  Runtime runtime;
};

TEST(DictationRequests, AreReadAsTheWebUiSendsThem) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> session;
    const char* error;
  };
  // A missing id and a null one both read as no session, unknown fields are ignored, and an array
  // around a single object is accepted. A negative number is refused rather than wrapped to a huge
  // id, and a number in quotes is not converted.
  const Case cases[] = {
      {R"({"session_id": 4})", 4, ""},
      {R"({"session_id": null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"({"session_id": 4, "other": true})", 4, ""},
      {R"([{"session_id": 9}])", 9, ""},
      {R"({"session_id": -1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"session_id": "4"})", std::nullopt, "invalid type: string \"4\", expected u64"},
      {R"(7)", std::nullopt, "invalid type: integer `7`, expected struct EndListeningRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_value<machine::EndListeningRequest>(Json::parse(c.json));
    // An empty `error` marks a case that should decode; otherwise the text has to match exactly.
    if (*c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
    } else {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->session_id, c.session);
    }
  }
  auto start = decode_value<machine::StartListeningRequest>(Json::parse(R"({"expected_pill_revision": 3})"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->expected_pill_revision, 3u);
  auto wrong = decode_value<machine::StartListeningRequest>(Json::parse(R"("x")"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: string \"x\", expected struct StartListeningRequest");
}

TEST(DictationRequests, TheSevenCommandsAreRegistered) {
  StateRegistry state;
  Runtime runtime;
  Dispatcher dispatcher(state, runtime);
  commands::register_commands(dispatcher);
  for (const char* name : {"start_listening", "stop_listening", "cancel_listening", "get_app_state",
                           "set_dictation_mode", "set_long_dictation_hold", "set_continuous_listening"})
    EXPECT_TRUE(dispatcher.registered(name)) << name;
}

TEST_F(DictationCommands, StartDeclinesInItsOrder) {
  // Fixes the current pill revision at 5, so a request naming 4 is out of date. The reader is set
  // through a free function and not on the fixture, so it is cleared at the end of the test.
  pill::set_revision_reader([](platform::App&) { return std::uint64_t{5}; });
  auto c = context();
  const auto start = [&](std::optional<std::uint64_t> revision) {
    return to_json(machine::start_listening(c, {revision})).dump();
  };
  // Sets up several reasons to decline at once, then removes them one at a time. Revision 4 gives
  // `StalePill` although an update holds the lease and no model is loaded; revision 5 gets as far
  // as `Updating`; with the lease free, `ModelLoading` is left.
  state.state<transcribe::Transcriber>().loaded->set(std::nullopt);
  state.state<updater::InstallLease>().store(true);
  EXPECT_EQ(start(4), R"({"result":"declined","decline":"StalePill"})");
  EXPECT_EQ(start(5), R"({"result":"declined","decline":"Updating"})");
  state.state<updater::InstallLease>().store(false);
  // Without a revision the pill check is skipped, so this request reaches the model check.
  EXPECT_EQ(start(std::nullopt), R"({"result":"declined","decline":"ModelLoading"})");
  state.state<transcribe::Transcriber>().loaded->set(transcribe::LoadedModel{});

  EXPECT_EQ(start(5), R"({"result":"started","session_id":1})");
  EXPECT_TRUE(app.wait_for(state_event("listening", 1)));
  // The order holds during a session too: the stale revision is reported before the busy state,
  // and a request without a revision gets `NotIdle`.
  EXPECT_EQ(start(4), R"({"result":"declined","decline":"StalePill"})");
  EXPECT_EQ(start(std::nullopt), R"({"result":"declined","decline":"NotIdle"})");
  pill::set_revision_reader(nullptr);
}

TEST_F(DictationCommands, StopAndCancelNameTheSessionTheyEnd) {
  state.state<settings::DictationModeState>().set(DictationMode::flow);
  auto c = context();
  ASSERT_TRUE(machine::start_listening(c, {}).started);
  // A stop that names no session leaves the running one alone; the state changes once id 1 is
  // given.
  machine::stop_listening_command(c, {std::nullopt});
  EXPECT_EQ(machine::get_app_state(state.state<state::StateHolder>()), "listening");
  machine::stop_listening_command(c, {1});
  EXPECT_EQ(machine::get_app_state(state.state<state::StateHolder>()), "thinking");

  // Puts the machine back to idle by hand, since a start is declined in any other state. The next
  // session has id 2, the one cancelled below.
  machine::set_app_state(app, AppState::idle);
  ASSERT_TRUE(machine::start_listening(c, {}).started);
  machine::cancel_listening_command(c, {2});
  EXPECT_EQ(machine::current_state(app), AppState::idle);
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::cancel);
}

TEST_F(DictationCommands, TheDictationSettingsApplyFromTheNextSession) {
  auto c = context();
  // Case is ignored for `instant`; other text, the empty string included, means flow. The last
  // pair leaves the setting on flow, which the session opened further down relies on.
  for (auto [text, mode] : {std::pair{"INSTANT", DictationMode::instant}, std::pair{"polished", DictationMode::flow},
                            std::pair{"Instant", DictationMode::instant}, std::pair{"", DictationMode::flow}}) {
    machine::set_dictation_mode(c, text);
    EXPECT_EQ(state.state<settings::DictationModeState>().get(), mode) << text;
  }

  state.state<settings::SilenceMs>().set(1500);
  state.state<settings::LastSilenceCutoff>().set(1500);
  machine::set_continuous_listening(c, true);
  // Turning it on twice is the point: the first call sets the cutoff to 0, and the second must not
  // save that 0 as the last cutoff, or turning it off could not bring 1500 back.
  machine::set_continuous_listening(c, true);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 0u);
  machine::set_continuous_listening(c, false);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 1500u);

  // The running session keeps the mode and cutoff it opened with.
  ASSERT_TRUE(machine::start_listening(c, {}).started);
  // Waits until the session has opened, so the changes that follow can't be taken up by its
  // opening.
  EXPECT_TRUE(app.wait_for("pill SessionOpened(1, silence)"));
  machine::set_dictation_mode(c, "instant");
  machine::set_long_dictation_hold(c, false);
  EXPECT_FALSE(state.state<settings::LongDictationHold>().load());
  EXPECT_EQ(state.state<SessionDictationMode>().get(), DictationMode::flow);
  // The stop still leads to `thinking`, in line with the session's own flow mode and not with the
  // new `instant` setting.
  EXPECT_EQ(machine::explicit_stop_target(app), AppState::thinking);
}

}  // namespace
}  // namespace zidivar_test
