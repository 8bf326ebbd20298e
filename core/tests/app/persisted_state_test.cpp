/*
 * Checks what load_persisted_state makes of a settings.json and which values reach the managed
 * state objects. The fixture registers the state, captures the log and installs a saver that only
 * counts, so a test can tell a load that saved from one that did not. Most tests write a JSON
 * text, load it and read the typed state back. Several load repeatedly into the same registry, so
 * a later expectation also proves that the new value replaced the earlier one. The last test goes
 * on to the commands that change the silence cutoff at run time.
 */
#include "app/persisted_state.h"

#include <gtest/gtest.h>

#include "commands/setting_commands.h"
#include "commands/quick_settings.h"
#include "history/entry.h"
#include "history/state.h"
#include "lib/events.h"
#include "platform/log_capture.h"
#include "settings/current.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/settings_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

class StartupLoad : public testing::Test {
 protected:
  StartupLoad() {
    zidivar_test::register_all_state(state);
    zidivar_test::LogCapture::active();
    zidivar_test::LogCapture::clear();
    // Reports success without writing, so saves counts the attempts and the file on disk stays as
    // the test wrote it.
    settings::set_settings_saver([this](StateRegistry&) {
      ++saves;
      return settings::SaveOutcome::saved;
    });
  }
  // The saver captures this fixture, so an empty one is installed before the fixture goes away;
  // otherwise a later save could call into a dead object.
  ~StartupLoad() override { settings::set_settings_saver({}); }
  // Overwrites the file and loads it into the same registry again. State from an earlier call in
  // the same test, and the saves count, carry over.
  PersistedState load_text(std::string_view text) {
    zidivar_test::spit(path, text);
    return load_persisted_state(state, path);
  }

  // Must stay declared above path, whose initialiser calls dir.path(); members are initialised in
  // declaration order.
  zidivar_test::TempDir dir;
  fs::path path = dir.path() / "settings.json";
  StateRegistry state;
  int saves = 0;
};

// No file is written here, so the load meets a missing settings.json. It falls back to defaults
// and must not save them.
TEST_F(StartupLoad, AFreshProfileRunsOnDefaultsWithLaunchAtLoginOff) {
  const PersistedState read = load_persisted_state(state, path);
  EXPECT_EQ(read.first_run, AutostartFirstRun::unsupported);
  EXPECT_EQ(read.record, settings::settings_default());
  EXPECT_TRUE(zidivar_test::LogCapture::contains("settings: no saved …/settings.json — first run, using defaults"));
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(state.state<LaunchAtLogin>().load());
  EXPECT_EQ(state.state<settings::TransformState>().get().dictionary.size(), 2u) << "the dictionary is seeded";
  const auto answer = commands::get_launch_at_login_state(state.state<LaunchAtLogin>());
  EXPECT_EQ(answer.dump(), R"({"enabled":false,"first_run":null})");
  EXPECT_FALSE(settings::current_settings(state).launch_at_login);
}

// Seven rows meet a bound of five, so rows 0 and 1 go. Rows 0 and 2 share session run#1 and only
// row 0 has the name, so the name has to move to row 2, the oldest survivor of that session.
TEST_F(StartupLoad, ASmallerHistoryBoundEvictsTheOldestRowsAndTheirNamesMoveOn) {
  state.state<history::History>().with([](history::HistoryRing& ring) {
    // Lets the ring hold seven rows beforehand, so the trimming comes from the loaded bound and
    // not from the set-up.
    ring.unlimited = true;
    for (int i = 0; i < 7; ++i) {
      history::HistoryEntry row;
      row.text = "row " + std::to_string(i);
      row.session = i == 0 || i == 2 ? "run#1" : "run#" + std::to_string(i + 1);
      if (i == 0) row.name = "Weekly call";
      ring.rows.push_back(std::move(row));
    }
  });
  load_text(R"({"settings_schema": 1, "history_size": 5, "history_unlimited": false})");
  const history::HistoryRing ring = state.state<history::History>().get();
  ASSERT_EQ(ring.rows.size(), 5u);
  EXPECT_EQ(ring.rows.front().text, "row 2");
  EXPECT_EQ(ring.rows.front().name, "Weekly call") << "the dictation keeps the name its first row carried";
}

// The stored wish and the live flag are separate: the record keeps true as read, while
// LaunchAtLogin stays off.
TEST_F(StartupLoad, AStoredLaunchAtLoginTrueReadsOffAndCannotBeTurnedOn) {
  const PersistedState read = load_text(R"({"launch_at_login": true, "settings_schema": 1})");
  EXPECT_EQ(read.first_run, AutostartFirstRun::stored_choice);
  EXPECT_TRUE(read.record.launch_at_login) << "the record is returned as stored";
  EXPECT_FALSE(state.state<LaunchAtLogin>().load());
  // The command answers that it is unsupported, and neither the flag nor the saves count may
  // change after it.
  EXPECT_EQ(commands::set_launch_at_login(true).dump(),
            R"({"unsupported":true,"registration_error":null,"setting_not_saved":null})");
  EXPECT_FALSE(state.state<LaunchAtLogin>().load());
  EXPECT_EQ(saves, 0);
}

TEST_F(StartupLoad, AnEmptyOrBrokenFileLeavesLaunchAtLoginOff) {
  EXPECT_EQ(load_text("  \n").first_run, AutostartFirstRun::profile_not_read);
  EXPECT_FALSE(state.state<LaunchAtLogin>().load());
  // One value of the wrong type, the number for mic, rejects the whole file, so the valid
  // launch_at_login beside it is not picked up either.
  EXPECT_EQ(load_text(R"({"launch_at_login": true, "mic": 3})").first_run, AutostartFirstRun::profile_not_read);
  EXPECT_FALSE(state.state<LaunchAtLogin>().load());
  EXPECT_TRUE(zidivar_test::LogCapture::contains("is not settings this build can read; using defaults"));
}

// A file without settings_schema counts as schema 0. Moving it to 1 turns the update check on even
// though the file says false, and saves once. From schema 1 on the stored choice has to stand.
TEST_F(StartupLoad, AnOldFileIsMigratedOnceAndSaved) {
  load_text(R"({"update_auto_check": false})");
  EXPECT_TRUE(state.state<UpdateAutoCheck>().load());
  EXPECT_EQ(state.state<SettingsSchema>().load(), 1u);
  EXPECT_TRUE(zidivar_test::LogCapture::contains("settings: schema 0 to 1, update check on launch turned on"));
  EXPECT_EQ(saves, 1);
  // A schema number above 1 is kept as it is: no migration runs, false survives and saves stays at
  // 1.
  load_text(R"({"update_auto_check": false, "settings_schema": 2})");
  EXPECT_FALSE(state.state<UpdateAutoCheck>().load());
  EXPECT_EQ(state.state<SettingsSchema>().load(), 2u);
  EXPECT_EQ(saves, 1);
}

// Out-of-range numbers are pulled to the nearest bound: 300 ms becomes 500, and a history of 2
// becomes 5. With multilingual off, "fr" gives way to "en". The vocabulary is trimmed, blanks are
// dropped and repeats differing in case collapse, so three entries leave "Ada".
TEST_F(StartupLoad, ValuesAreCleanedOnTheWayIntoTheirStateObjects) {
  load_text(R"({"settings_schema": 1, "silence_ms": 300, "history_size": 2, "pill_x": 10,
                "multilingual_enabled": false, "language": "fr",
                "transforms": {"dictionary": [{"from": "a", "to": "b"}]},
                "vocabulary": ["  Ada ", "ada", ""], "prompts": {"custom": [{"id": "x", "name": "n", "body": "b"}]}})");
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 500u);
  EXPECT_EQ(state.state<settings::LastSilenceCutoff>().get(), 500u);
  EXPECT_EQ(state.state<history::History>().get().cap, 5u);
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "en");
  EXPECT_EQ(state.state<settings::TransformState>().get().dictionary.size(), 1u);
  EXPECT_EQ(state.state<settings::TransformState>().get().vocabulary, std::vector<std::string>{"Ada"});
  // The log shows the numbers as the file had them, before clamping, which tells a reader what was
  // really stored.
  EXPECT_TRUE(zidivar_test::LogCapture::contains("silence_ms=300, history_size=2"));
  // The file gives pill_x without pill_y, and half a position counts as none.
  EXPECT_TRUE(zidivar_test::LogCapture::contains("pill_pos=None"));

  // The upper bound is 5000 ms, and the language is trimmed and lowercased before it is matched.
  load_text(R"({"settings_schema": 1, "silence_ms": 9000, "multilingual_enabled": true, "language": " AUTO "})");
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 5000u);
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "auto");
  // A language's English name is accepted and turned into its code; a name that is not recognised
  // falls back to "en".
  load_text(R"({"settings_schema": 1, "multilingual_enabled": true, "language": "French"})");
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "fr");
  load_text(R"({"settings_schema": 1, "multilingual_enabled": true, "language": "Klingon"})");
  EXPECT_EQ(state.state<settings::LanguageState>().get().language, "en");
}

TEST_F(StartupLoad, ALanguageNameLongerThanAnyLanguageStartsOnEnglish) {
  // The second size is 1,048,576 characters, so an absurdly long value has to end in the same
  // fallback as a merely unknown one.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1} << 20}) {
    load_text(R"({"settings_schema": 1, "multilingual_enabled": true, "language": ")" + std::string(size, 'q') +
              R"("})");
    EXPECT_EQ(state.state<settings::LanguageState>().get().language, "en") << size;
  }
}

TEST_F(StartupLoad, SetPillAndPromptsAsideAreKeptForTheNextSave) {
  PersistedStateNeighbours neighbours;
  // Stands in for the real check and refuses a list in which a prompt has an empty body. Prompt b
  // has no body in the file, so it is the one to be set aside.
  neighbours.validate_prompt_library = [](const std::vector<prompts::Prompt>& list) {
    return std::ranges::all_of(list, [](const prompts::Prompt& p) { return !p.body.empty(); });
  };
  zidivar_test::spit(path, R"({"settings_schema": 1, "pill_slot": null, "pill_always_on": true,
    "prompts": {"custom": [{"id": "a", "name": "A", "body": "x"}, {"id": "b", "name": "B"}],
                "set_aside": [{"id": "old", "name": "", "body": ""}]}})");
  load_persisted_state(state, path, neighbours);
  const settings::PersistedSettings now = settings::current_settings(state);
  EXPECT_FALSE(now.pill_slot);
  EXPECT_TRUE(now.pill_always_on);
  ASSERT_EQ(now.prompts.custom.size(), 1u);
  // Prompts already set aside come first and newly refused ones are appended. The old entry,
  // itself without name or body, is kept and not dropped.
  ASSERT_EQ(now.prompts.set_aside.size(), 2u);
  EXPECT_EQ(now.prompts.set_aside[0].id, "old");
  EXPECT_EQ(now.prompts.set_aside[1].id, "b");
}

// Continuous listening is stored as a cutoff of 0, so the user's own value has to be remembered
// elsewhere. Here 1500 is applied, switching on gives 0, and switching off brings 1500 back.
TEST_F(StartupLoad, SilenceAndKeepListeningRememberTheUsersCutoff) {
  load_persisted_state(state, path);
  commands::switch_continuous_listening(state, false);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 2000u) << "none remembered: 2000 ms";
  commands::apply_silence_ms(state, 1500);
  commands::switch_continuous_listening(state, true);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 0u);
  commands::switch_continuous_listening(state, false);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 1500u);
  // The command clamps to the same 500 to 5000 range as the load does, and the log line reports
  // the clamped value.
  commands::apply_silence_ms(state, 12000);
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 5000u);
  commands::apply_silence_ms(state, 300);
  EXPECT_TRUE(zidivar_test::LogCapture::contains("settings: silence cutoff = 500 ms"));
}

}  // namespace
}  // namespace zidivar_lib
