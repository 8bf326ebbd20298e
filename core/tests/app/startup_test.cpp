/*
 * Drives run_startup with a shell that only records, and checks the order of the steps, the exit
 * codes and the printed text. test_env supplies the environment, and a test alters a field of it,
 * or the shell's build result, to force one outcome. A full run hands over five plugins, then the
 * handlers, builds the shell and enters the loop, whose exit code becomes the result. Runs that
 * end the process are death tests: they happen in a child process, so only its exit status and
 * stderr reach the assertions.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/threads.h"
#include "platform/fake_app.h"
#include "settings/state.h"
#include "state/state_holder.h"

namespace zidivar_lib {
namespace {

using testing::ElementsAre;

// Records what start-up hands to the shell, in order.
class RecordingShell : public ShellBuilder {
 public:
  std::vector<std::string> steps;
  std::size_t objects_at_handlers = 0;
  ShellHandlers handlers;
  StateRegistry* registry = nullptr;
  shell_config::ShellConfig config;
  std::expected<void, std::string> build_result;
  int exit_code = 7;

  // Prints as well as records, because in a death test the steps vector is filled in the child
  // process and the parent can't read it. The printed line is what a stderr matcher can look for.
  void add_plugin(Plugin p) override {
    steps.push_back("plugin " + std::string(plugin_name(p)));
    std::fprintf(stderr, "shell: plugin %s\n", std::string(plugin_name(p)).c_str());
  }
  void set_handlers(ShellHandlers given) override {
    steps.push_back("handlers");
    handlers = std::move(given);
    // Counts the shared objects present at this moment, before build and the loop. It stays 0 in
    // tests that leave registry null.
    objects_at_handlers = registry ? registry->size() : 0;
  }
  std::expected<void, std::string> build(StateRegistry&, shell_config::ShellConfig c) override {
    steps.push_back("build");
    config = std::move(c);
    return build_result;
  }
  int run_event_loop() override {
    steps.push_back("loop");
    return exit_code;
  }
};

struct ConfigThreadFacts {
  std::size_t stack = 0;
  std::string name;
  // Starts as true so that the later check for false fails if observed_config never ran.
  bool on_main = true;
};
ConfigThreadFacts g_config_thread;

// Takes its facts from whichever thread calls it, so it has to run as the environment's
// build_config and not be called by the test itself.
shell_config::ShellConfig observed_config() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &g_config_thread.stack);
  pthread_attr_destroy(&attr);
  g_config_thread.name = std::string(current_thread_name());
  g_config_thread.on_main = on_main_thread();
  return shell_config::build_shell_config();
}

StartupEnvironment test_env() {
  StartupEnvironment env;
  // Reports every feature as present, so the outcome doesn't depend on the processor that runs the
  // tests.
  env.features = cpu_floor::CpuFeatures::all();
  env.translated = [] { return std::uint8_t{0}; };
  env.build_config = observed_config;
  return env;
}

TEST(Startup, RunsItsStepsInOrderAndEndsWithTheLoopsExitCode) {
  mark_main_thread();
  StateRegistry state;
  RecordingShell shell;
  shell.registry = &state;
  bool dispatched = false;
  ShellHandlers handlers;
  // The assignment yields true, so one expression both notes the call and gives the handler's
  // answer.
  handlers.dispatch = [&](platform::App&, Invocation) { return dispatched = true; };
  EXPECT_EQ(run_startup(shell, state, std::move(handlers), test_env()), 7);
  EXPECT_THAT(shell.steps, ElementsAre("plugin single-instance", "plugin dialog", "plugin opener", "plugin updater",
                                       "plugin global-shortcut", "handlers", "build", "loop"));
  // Every shared object exists before the handlers can run.
  EXPECT_EQ(shell.objects_at_handlers, 77u);
  EXPECT_EQ(state.registration_order().back(), "zidivar_lib::updater::InstallLease");
  EXPECT_EQ(state.state<settings::CurrentShortcut>().get(), "CmdOrCtrl+Shift+U");
  // The configuration was built on its own thread with the large stack, and reached the shell.
  EXPECT_GE(g_config_thread.stack, config_thread_stack);
  EXPECT_FALSE(g_config_thread.on_main);
  EXPECT_EQ(g_config_thread.name, "zidivar-shell-config");
  EXPECT_TRUE(shell.config.plugins.contains("updater"));
  EXPECT_EQ(shell.config.windows.size(), 5u);
  // The shell carries the dispatcher it was given.
  zidivar_test::FakeApp app(state);
  ASSERT_TRUE(shell.handlers.dispatch);
  shell.handlers.dispatch(app, Invocation{});
  EXPECT_TRUE(dispatched);
}

TEST(StartupDeathTest, AProcessorWithoutAFeatureStopsBeforeTheShellIsTouched) {
  StateRegistry state;
  RecordingShell shell;
  StartupEnvironment env = test_env();
  // Clears bit 2 of the six set bits: 0x3F & ~0x04 is 0x3B. The message expected below ties that
  // bit to avx2.
  env.features.present = 0x3F & ~(1u << 2);
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        run_startup(shell, state, {}, env);
      },
      testing::ExitedWithCode(3),
      testing::AllOf(testing::HasSubstr("lacks avx2"), testing::Not(testing::HasSubstr("shell: plugin"))));
}

TEST(StartupDeathTest, AShellThatCannotBeBuiltEndsStartUpWith101) {
  StateRegistry state;
  RecordingShell shell;
  shell.build_result = std::unexpected(std::string("no display"));
  EXPECT_EXIT(run_startup(shell, state, {}, test_env()), testing::ExitedWithCode(101),
              "error while building ZidiVar: no display");
}

TEST(StartupDeathTest, AConfigurationThatFailsToBuildEndsStartUpWith101) {
  StateRegistry state;
  RecordingShell shell;
  StartupEnvironment env = test_env();
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  env.build_config = []() -> shell_config::ShellConfig { throw std::runtime_error("broken"); };
  EXPECT_EXIT(run_startup(shell, state, {}, env), testing::ExitedWithCode(101),
              "the generated shell configuration panicked during creation");
}

TEST(Startup, ATranslatedStartWarnsAndStillReachesTheLoop) {
  mark_main_thread();
  StateRegistry state;
  RecordingShell shell;
  StartupEnvironment env = test_env();
  env.translated = [] { return std::uint8_t{1}; };
  ::unsetenv("DISPLAY");
  // Capture has to begin before the call that warns; GetCapturedStderr then ends it and hands back
  // the text. The exit code 7 in between shows that the loop was still reached.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_startup(shell, state, {}, env), 7);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("It will close when you start dictating"));
}

}  // namespace
}  // namespace zidivar_lib
