// The program started as a user starts it: its windows, its diagnostic log in
// the data folder, the speech model's load, and a clean end when asked to stop.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launch_fixture.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

class StartupTest : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const {
    std::ifstream in(data_folder() / "zidivar-diagnostic.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The log is appended to by every launch, so each launch counts its own lines.
  std::size_t log_lines_with(std::string_view piece) const {
    const std::string log = diagnostic_log();
    std::size_t count = 0;
    for (std::size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + piece.size())) ++count;
    return count;
  }
};

TEST_F(StartupTest, starts_shows_its_window_loads_the_model_writes_the_diagnostic_log_and_ends_on_sigterm) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  for (const Case& c : {Case{{}, true}, Case{{"--silent"}, false}}) {
    constexpr std::string_view model_ready = "transcribe: model ready in ";
    const std::size_t models_before = log_lines_with(model_ready);
    Process app = launch(c.args);
    ASSERT_TRUE(eventually([&] { return main_window(false); })) << "no main window was made";
    if (c.shown) {
      EXPECT_TRUE(eventually([&] { return main_window(true); })) << "the main window was not shown";
    } else {
      EXPECT_FALSE(main_window(true)) << "--silent keeps the main window hidden";
    }
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("App version   : ") != std::string::npos; }))
        << "the facts block never reached the diagnostic log";
    // The speech model loads off the main thread and says how it went.
    ASSERT_TRUE(eventually([&] { return log_lines_with(model_ready) > models_before; }, 60s))
        << "the built-in speech model never finished loading";
    EXPECT_EQ(log_lines_with("transcribe: loading embedded ggml-base.en model ("), models_before + 1);
    EXPECT_EQ(log_lines_with("(fell_back=false, multilingual=false)"), models_before + 1);
    const std::string log = diagnostic_log();
    EXPECT_NE(log.find("Platform      : linux"), std::string::npos);
    EXPECT_NE(log.find("platform: os=linux"), std::string::npos);
    EXPECT_EQ(log.find(home_.path().string()), std::string::npos) << "a full path reached the log";
    // A fresh profile's notes folder does not exist yet: nothing to warn about.
    EXPECT_EQ(log.find("legacy cleanup (app data): file left on disk"), std::string::npos) << log;
    // `ps` and `top` show the first thread's name, which is the program's.
    std::ifstream comm("/proc/" + std::to_string(app.pid()) + "/comm");
    std::string process_name;
    std::getline(comm, process_name);
    EXPECT_EQ(process_name, "zidivar");

    struct stat st{};
    ASSERT_EQ(::stat((data_folder() / "zidivar-diagnostic.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(data_folder() / "log-salt.bin"));

    EXPECT_FALSE(app.poll()) << "the program ended by itself";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for(20s), 0);
  }
}

// Where GL could only draw in software the pages are painted without it, and
// opening a GL display at all would load Mesa's renderer and LLVM, some 50 MB.
TEST_F(StartupTest, with_gl_only_in_software_the_program_loads_no_gl_driver_and_still_shows_its_window) {
  introduced_profile();
  constexpr std::string_view model_ready = "transcribe: model ready in ";
  const std::size_t models_before = log_lines_with(model_ready);
  std::vector<std::string> environment = env();
  environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  Process app({ZIDIVAR_EXECUTABLE}, environment);
  ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the main window was not shown";
  ASSERT_TRUE(eventually([&] { return log_lines_with(model_ready) > models_before; }, 60s));
  std::ifstream in("/proc/" + std::to_string(app.pid()) + "/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  for (std::string_view driver : {"libLLVM", "/dri/", "libEGL_mesa", "libGLX_mesa"}) {
    EXPECT_EQ(maps.str().find(driver), std::string::npos) << driver << " is loaded";
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(20s), 0);
}

// What the set-up leaves empty does nothing for a user: only the hooks of
// owners not built yet may wait, and the program names them.
TEST_F(StartupTest, the_assembled_program_leaves_no_hook_empty_but_those_of_owners_not_built_yet) {
  Process app = launch();
  ASSERT_TRUE(eventually([&] { return log_lines_with("set-up: every hook whose owner is built is filled") > 0; }))
      << "the set-up found an empty hook, or never checked:\n"
      << diagnostic_log();
  EXPECT_EQ(log_lines_with(" is empty"), 0u);
  // Stopped once the model is in, as the other start-up test stops it.
  EXPECT_TRUE(eventually([&] { return log_lines_with("transcribe: model ready in ") > 0; }, 60s));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(20s), 0);
}

}  // namespace
}  // namespace zidivar_test
