// The program started as a user starts it: its windows, its diagnostic log in
// the data folder, the speech model's load, and a clean end when asked to stop.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launch_fixture.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

// A selected model file that is a pipe: the load begins as it does for any
// file and then waits inside it, for as long as the test holds the pipe open.
class HeldModelFile {
 public:
  explicit HeldModelFile(std::filesystem::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  ~HeldModelFile() { end(); }

  // True once the program opened the file and read all it was given: the
  // start of a model, short of its first table, so the load waits on the
  // next read. The limit is stretched by the machine's scale.
  bool wait_until_reading(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Twice the magic: the program looks at the first four bytes on their own, then loads.
        static constexpr char start[] = "lmgglmgg\0\0\0\0\0\0\0";
        if (fd_ >= 0 && ::write(fd_, start, sizeof start) != static_cast<ssize_t>(sizeof start)) return false;
        if (fd_ < 0 && errno != ENXIO) return false;
      } else {
        int unread = -1;
        if (::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The file ends here: the load fails and falls back to the built-in model.
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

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
    EXPECT_EQ(app.wait_for(generous()), 0);
  }
}

// The model load starts before the shell, so a user's quit (or the session's
// end) can come at any point of it: the program still ends through its exit
// steps, with status 0, and does not wait for the load.
TEST_F(StartupTest, a_sigterm_while_the_model_still_loads_ends_the_program_cleanly_and_at_once) {
  struct Case {
    std::string_view when;
    bool windows_made;
    bool file_ends_during_the_exit;
  };
  const auto models = data_folder() / "models";
  std::filesystem::create_directories(models);
  ::chmod(data_folder().c_str(), 0700);
  ::chmod(models.c_str(), 0700);
  std::ofstream(data_folder() / "settings.json") << R"({"settings_schema": 1, "onboarding_seen": true, "model": "held.bin"})";
  // One model for every case: a load cut short by a quit is no crash, so the next start loads it again.
  for (const Case& c : {Case{"as the load begins", false, false}, Case{"once the windows are made", true, false},
                        Case{"as the load falls back to the built-in model", true, true}}) {
    std::filesystem::remove(models / "held.bin");
    HeldModelFile held(models / "held.bin");
    Process app = launch();
    ASSERT_TRUE(held.wait_until_reading(generous())) << c.when << ": the load never opened the selected file";
    if (c.windows_made) ASSERT_TRUE(eventually([&] { return main_window(false); })) << c.when;
    app.signal(SIGTERM);
    if (c.file_ends_during_the_exit) held.end();
    EXPECT_EQ(app.wait_for(generous()), 0) << c.when;
    EXPECT_FALSE(std::filesystem::exists(data_folder() / "model-load.inflight")) << c.when;
  }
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
  EXPECT_EQ(app.wait_for(generous()), 0);
}

// A FIFO where a data file belongs: opening it to read would wait for a
// writer for good, and the program with it. Each is reported unreadable, the
// window comes up, the notes are listed and a SIGTERM still ends the program.
TEST_F(StartupTest, a_fifo_in_place_of_a_data_file_is_reported_unreadable_and_start_up_completes) {
  const struct {
    const char* file;
    const char* said;  // what the log says of it
  } cases[] = {
      {"settings.json", "settings.json (the file is not a regular file); using defaults"},
      {"history.json", "history.json could not be read (the file is not a regular file); leaving it alone"},
      {"stats.json", "stats.json could not be read (the file is not a regular file); starting fresh"},
      {"rorover.json", "rorover.json present but could not be read or parsed; leaving as-is"},
      {"models.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(home_.path() / "data");
    std::filesystem::create_directories(data_folder());
    if (std::string_view(c.file) != "settings.json") introduced_profile();
    ASSERT_EQ(::mkfifo((data_folder() / c.file).c_str(), 0600), 0);
    Process app = launch();
    ASSERT_TRUE(eventually([&] { return main_window(true); }, 60s)) << "the main window never showed";
    ASSERT_TRUE(eventually([&] { return log_lines_with("App version   : ") > 0; })) << diagnostic_log();
    if (c.said != nullptr)
      EXPECT_TRUE(eventually([&] { return log_lines_with(c.said) > 0; })) << diagnostic_log();
    EXPECT_FALSE(app.poll()) << "the program ended by itself";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for(generous()), 0) << "a SIGTERM did not end the program";
    struct stat st{};
    ASSERT_EQ(::lstat((data_folder() / c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the entry was replaced";
  }
}

}  // namespace
}  // namespace zidivar_test
