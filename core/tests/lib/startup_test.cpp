/*
 * Runs `run_startup` against shells that open no window. The recording shell notes the calls it
 * receives and keeps what it was handed, so the test can compare the order of steps and then use
 * the stored handlers. The failing shell refuses to be built, which has to end the process, so
 * that test runs in a child process.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>

#include "platform/fake_app.h"

namespace zidivar_lib {
namespace {

// Records what start-up hands to the shell, and in which order.
class RecordingShell final : public ShellBuilder {
 public:
  std::vector<std::string> steps;
  ShellHandlers handlers;
  shell_config::ShellConfig config;
  // Taken inside `build`, because a count read after `run_startup` returns could include objects
  // registered later.
  std::size_t state_at_build = 0;

  void add_plugin(Plugin plugin) override { steps.push_back("plugin " + std::string(plugin_name(plugin))); }
  void set_handlers(ShellHandlers h) override {
    steps.emplace_back("handlers");
    handlers = std::move(h);
  }
  std::expected<void, std::string> build(StateRegistry& state, shell_config::ShellConfig c) override {
    steps.emplace_back("build");
    state_at_build = state.size();
    config = std::move(c);
    return {};
  }
  int run_event_loop() override {
    steps.emplace_back("loop");
    // An unusual value, so that finding it as the result of `run_startup` shows that the loop's
    // own status was passed on.
    return 7;
  }
};

TEST(Startup, the_shell_gets_its_plugins_handlers_and_configuration_in_order_and_the_loop_decides_the_exit) {
  RecordingShell shell;
  StateRegistry state;
  StartupEnvironment env;
  env.translated = [] { return std::uint8_t{0}; };
  // The real configuration builder is used with an asset lookup that answers with empty responses,
  // so the window count below comes from the program's own configuration.
  env.build_config = [] { return shell_config::build_shell_config([](std::string_view) { return shell_config::AssetResponse{}; }); };
  bool dispatched = false;
  ShellHandlers handlers;
  handlers.dispatch = [&](platform::App&, Invocation) { return dispatched = true; };

  EXPECT_EQ(run_startup(shell, state, std::move(handlers), env), 7);
  // The whole list is compared, so an added, missing or moved plugin fails as well. Handlers come
  // before `build`, and the loop comes last.
  EXPECT_EQ(shell.steps, (std::vector<std::string>{"plugin single-instance", "plugin dialog", "plugin opener",
                                                   "plugin updater", "plugin global-shortcut", "handlers", "build",
                                                   "loop"}));
  EXPECT_EQ(shell.state_at_build, 72u) << "every start-up object exists before the shell is built";
  EXPECT_EQ(shell.config.windows.size(), 5u);

  zidivar_test::FakeApp app(state);
  ASSERT_TRUE(shell.handlers.dispatch);
  // `handlers` was moved into `run_startup`; calling the shell's copy and seeing the local flag
  // change proves that it is the same function.
  shell.handlers.dispatch(app, Invocation{});
  EXPECT_TRUE(dispatched) << "the shell carries the given dispatcher";
}

// googletest runs suites whose names end in `DeathTest` before the others, while the process is
// less likely to have threads running.
TEST(StartupDeathTest, a_shell_that_cannot_be_built_ends_start_up_with_status_101) {
  struct FailingShell final : ShellBuilder {
    void add_plugin(Plugin) override {}
    void set_handlers(ShellHandlers) override {}
    std::expected<void, std::string> build(StateRegistry&, shell_config::ShellConfig) override {
      return std::unexpected("no X11 display could be opened");
    }
    // Not expected to be reached: if start-up went on after the failed build, `run_startup` would
    // not exit with 101 and the test would fail.
    int run_event_loop() override { return 0; }
  };
  EXPECT_EXIT(
      {
        FailingShell shell;
        StateRegistry state;
        StartupEnvironment env;
        env.translated = [] { return std::uint8_t{0}; };
        env.build_config = [] { return shell_config::ShellConfig{}; };
        run_startup(shell, state, {}, env);
      },
      ::testing::ExitedWithCode(101), "error while building ZidiVar: no X11 display could be opened");
}

}  // namespace
}  // namespace zidivar_lib
