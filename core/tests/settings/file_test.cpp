/*
 * Drives persist_settings_to through loads, saves and outside edits in a real temporary folder,
 * and checks file bytes, backups, banner and events. The fixture gives each test its own registry
 * and protocol object; load() stores what the file held in protocol.seen, and later saves are
 * checked against it, so a test with an existing file writes that file first and then loads.
 * protocol.staged lets a test act between staging and rename. The last test kills a separate saver
 * program at varying moments instead.
 */
#include "settings/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "lib/events.h"
#include "lib/read_file.h"
#include "sweep/staging_sweep.h"
#include "settings/backup.h"
#include "settings/current.h"
#include "settings/settings_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; posix_spawn below passes it on so the child gets
// the same environment.
extern char** environ;

namespace zidivar_lib::settings {
namespace {

namespace fs = std::filesystem;
using zidivar_test::slurp;
using zidivar_test::spit;

std::size_t backups_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().native().ends_with(".bak.json");
  return n;
}

// A staging folder that was not made counts as zero, because iterating over a missing directory
// throws. Only .tmp names count, so the .zidivar-owned marker is not taken for a leftover.
std::size_t staging_files_in(const fs::path& folder) {
  const fs::path staging = folder / ".zidivar-tmp";
  if (!fs::exists(staging)) return 0;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(staging)) n += entry.path().native().ends_with(".tmp");
  return n;
}

// A data folder in a temporary folder, every state object, and the events the windows would get.
class SettingsFile : public testing::Test {
 protected:
  // The emitter appends under the mutex because saves can run on several threads. Each event is
  // kept as its name, a space and the payload as JSON, so an empty payload ends in "null".
  SettingsFile() {
    zidivar_test::register_all_state(state);
    events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload)
                            -> std::expected<void, std::string> {
      std::lock_guard guard(mutex);
      sent.push_back(std::string(event) + " " + payload.dump());
      return {};
    });
  }
  // The emitter holds a pointer to this fixture and must be cleared before the members are
  // destroyed, or a later event would write into a dead object.
  ~SettingsFile() override { events::set_emitter({}); }

  // What start-up does: read the file and remember what it held.
  void load() {
    // Only seen is kept. The loaded values are not put into state, so a later save writes the
    // registry's values for the known settings, not the ones the file held.
    protocol.seen.set(settings_load(classify_settings_read(path, read_file(path))).seen);
  }
  std::expected<void, SaveError> persist() { return persist_settings_to(path, state, protocol); }
  std::vector<std::string> events_sent() {
    std::lock_guard guard(mutex);
    return sent;
  }

  // Declared first because path is built from it; it is also destroyed last, after everything that
  // uses the folder.
  zidivar_test::TempDir dir;
  // The data folder does not exist yet: a test that needs a file there creates it, otherwise the
  // first save does.
  fs::path path = dir.path() / "data" / "settings.json";
  StateRegistry state;
  SaveProtocol protocol;
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST_F(SettingsFile, TheFirstSaveCreatesTheFileWithoutABackupAndTheNextOneMatchesIt) {
  load();
  state.state<SoundsEnabled>().store(true);
  ASSERT_TRUE(persist());
  EXPECT_EQ(zidivar_test::mode_of(path), 0600u);
  EXPECT_EQ(zidivar_test::mode_of(path.parent_path()), 0700u);
  EXPECT_TRUE(settings_from_json(slurp(path)).value().sounds_enabled);
  state.state<SoundsEnabled>().store(false);
  ASSERT_TRUE(persist());
  EXPECT_FALSE(settings_from_json(slurp(path)).value().sounds_enabled);
  // The file this process wrote is fully understood: copied aside once, before its first overwrite.
  EXPECT_EQ(backups_in(path.parent_path()), 1u);
  EXPECT_TRUE(events_sent().empty()) << "an ordinary save is silent";
}

TEST_F(SettingsFile, AHandEditBetweenLoadAndSaveIsRefusedAndTheFileUntouched) {
  fs::create_directories(path.parent_path());
  spit(path, R"({"sounds_enabled": true, "mic": "USB"})");
  load();
  // Reformatting alone still matches.
  spit(path, "{\n\"mic\" :\"USB\",   \"sounds_enabled\": true }\n");
  ASSERT_TRUE(persist());
  // This is now the process's own output, and the content the next save expects to find.
  const std::string ours = slurp(path);
  spit(path, R"({"sounds_enabled": false, "mic": "USB"})");
  const std::string edited = slurp(path);

  const auto refused = persist();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SaveErrorKind::refused);
  EXPECT_EQ(slurp(path), edited);
  EXPECT_EQ(get_save_banner(protocol), save_error_sentence(SaveErrorKind::refused));
  ASSERT_EQ(events_sent().size(), 1u);
  EXPECT_EQ(events_sent()[0], "zidivar://settings-save-failed {\"message\":\"" +
                                  std::string(save_error_sentence(SaveErrorKind::refused)) + "\"}");

  // Put back what this process wrote: the next save succeeds and clears the banner once.
  spit(path, ours);
  ASSERT_TRUE(persist());
  // A second good save must stay silent: the total below is two events, one failure and one
  // recovery.
  ASSERT_TRUE(persist());
  EXPECT_FALSE(get_save_banner(protocol));
  ASSERT_EQ(events_sent().size(), 2u);
  EXPECT_EQ(events_sent()[1], "zidivar://settings-save-ok null");
}

TEST_F(SettingsFile, UnknownTopLevelKeysSurviveEveryRewriteAndNestedOnesOnlyTheBackup) {
  fs::create_directories(path.parent_path());
  spit(path, R"({"zz_future": {"b": 1, "a": [true]}, "mic": "USB", "transforms": {"later": 3}})");
  load();
  state.state<SoundsEnabled>().store(true);
  ASSERT_TRUE(persist());
  // Parsed objects compare by content, so these checks say nothing about key order; the text
  // searches below do.
  const auto written = nlohmann::json::parse(slurp(path));
  EXPECT_EQ(written["zz_future"], nlohmann::json::parse(R"({"a": [true], "b": 1})"));
  EXPECT_FALSE(written["transforms"].contains("later"));
  // Every object comes out in ascending key order.
  const std::string text = slurp(path);
  EXPECT_LT(text.find("\"backtrack_triggers\""), text.find("\"dictionary\""));
  EXPECT_LT(text.find("\"mic\""), text.find("\"zz_future\""));
  ASSERT_EQ(backups_in(path.parent_path()), 1u);
  // The unknown key must also survive a rewrite of this process's own output, not just of the
  // loaded file.
  ASSERT_TRUE(persist());
  EXPECT_EQ(nlohmann::json::parse(slurp(path))["zz_future"], written["zz_future"]);
}

TEST_F(SettingsFile, AFileThatIsNotSettingsIsCopiedAsideBeforeItIsReplaced) {
  fs::create_directories(path.parent_path());
  spit(path, "not json at all");
  load();
  ASSERT_TRUE(persist());
  ASSERT_EQ(backups_in(path.parent_path()), 1u);
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().native().ends_with(".bak.json")) EXPECT_EQ(slurp(entry.path()), "not json at all");
  }
  EXPECT_TRUE(settings_from_json(slurp(path)));
}

TEST_F(SettingsFile, WithoutAPlaceForTheCopyAnUnreadableFileIsLeftAlone) {
  fs::create_directories(path.parent_path());
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this content cannot pass as text.
  spit(path, "\xff\xfe not text");
  load();
  // A staging folder that is a file makes every write in this folder fail.
  spit(path.parent_path() / ".zidivar-tmp", "");
  // The copy has to succeed before the file may be replaced. It cannot be written here, so the
  // save ends with preserve_failed and the old bytes stay.
  const auto result = persist();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SaveErrorKind::preserve_failed);
  EXPECT_EQ(slurp(path), "\xff\xfe not text");
}

TEST_F(SettingsFile, NoDataFolderIsReportedOnTheBanner) {
  const auto result = persist_settings_to(std::nullopt, state, protocol);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SaveErrorKind::no_data_dir);
  EXPECT_EQ(get_save_banner(protocol),
            "That change was not saved. ZidiVar could not find a folder to store settings in.");
}

TEST_F(SettingsFile, ASwapWithIdenticalBytesBeforeTheRenamePasses) {
  fs::create_directories(path.parent_path());
  spit(path, R"({"mic": "USB"})");
  load();
  protocol.staged = [this] {
    // Another program writes the same bytes through its own rename: a new inode.
    spit(path.parent_path() / "other.json", slurp(path));
    fs::rename(path.parent_path() / "other.json", path);
  };
  state.state<SoundsEnabled>().store(true);
  // Success here shows that the check before the rename goes by content: the file at path is a
  // different inode but holds the bytes seen at load.
  ASSERT_TRUE(persist());
  EXPECT_TRUE(settings_from_json(slurp(path)).value().sounds_enabled);
}

TEST_F(SettingsFile, ADifferentFileSwappedInBeforeTheRenameIsNotOverwritten) {
  fs::create_directories(path.parent_path());
  spit(path, R"({"mic": "USB"})");
  load();
  protocol.staged = [this] {
    spit(path.parent_path() / "other.json", R"({"mic": "Theirs"})");
    fs::rename(path.parent_path() / "other.json", path);
  };
  const auto result = persist();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SaveErrorKind::changed_underneath);
  EXPECT_EQ(slurp(path), R"({"mic": "Theirs"})");
  // A save that gives up at this late point must also remove the copy it had staged.
  EXPECT_EQ(staging_files_in(path.parent_path()), 0u);
}

TEST_F(SettingsFile, TwoThreadsSavingAtOnceBothLandOneAfterTheOther) {
  load();
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  // Counts the threads inside the hook at once. The 50 ms sleep holds each one there long enough
  // for a save that did not wait its turn to overlap and raise the peak to 2.
  protocol.staged = [&] {
    const int now = ++inside;
    most_inside.store(std::max(most_inside.load(), now));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
  };
  std::expected<void, SaveError> first, second;
  // Each thread changes its own setting before it saves, so whichever save runs second must write
  // both changes.
  std::thread a([&] {
    state.state<SoundsEnabled>().store(true);
    first = persist();
  });
  std::thread b([&] {
    state.state<OnboardingSeen>().store(true);
    second = persist();
  });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(most_inside.load(), 1);
  const PersistedSettings stored = settings_from_json(slurp(path)).value();
  EXPECT_TRUE(stored.sounds_enabled);
  EXPECT_TRUE(stored.onboarding_seen);
}

TEST(SettingsFileKill, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  zidivar_test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  // The fixed seed repeats the same delays on each run, though where a kill lands in the save
  // still depends on the machine.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  // The rounds share one folder, so each starts from whatever file and leftovers the previous kill
  // left behind.
  for (int round = 0; round < 40; ++round) {
    std::string program = ZIDIVAR_SETTINGS_SAVE_CHILD;
    std::string target = path.native();
    char* argv[] = {program.data(), target.data(), nullptr};
    int ready[2];
    // O_CLOEXEC keeps the original pipe ends out of the child. The copy that dup2 makes for its
    // standard output does not inherit the flag, so that one stays open.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char byte = 0;
    pollfd wait_for{ready[0], POLLIN, 0};
    // Waits up to 30 seconds for the child's first byte, so the random delay does not run out
    // while the program is still launching. If the child exits early, the pipe hangs up: poll
    // still returns 1, but read returns 0 and the next check fails.
    ASSERT_EQ(::poll(&wait_for, 1, 30000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, so nothing is still writing when the file is examined.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself, status " << status;
    if (!fs::exists(path)) continue;  // killed before its first save
    EXPECT_TRUE(settings_from_json(slurp(path))) << "round " << round << " left a torn file";
  }
  // A kill during a save or its backup leaves a staging copy; the next start's sweep takes them all.
  DiskLeftovers leftovers;
  startup_data_sweep(leftovers, dir.path());
  // Only the folder's marker may remain after the sweep.
  EXPECT_EQ(zidivar_test::names_in(dir.path() / ".zidivar-tmp"), (std::vector<std::string>{".zidivar-owned"}));
  EXPECT_TRUE(leftovers.get().lines.empty());
}

}  // namespace
}  // namespace zidivar_lib::settings
