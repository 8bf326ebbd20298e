// A note far larger than a listing carries, in the real program: the notes
// window asks for its listing again and again, two requests at a time, while
// its own start-up listings are still being answered. The program stays up,
// every listing leaves that note out, and the window says a file is not shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "launch_fixture.h"
#include "page_driver.h"
#include "support/files.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

class OversizeNote : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  EventTap tap_{home_.path() / "events.jsonl"};
  PageDriver driver_{home_.path() / "driver.fifo", tap_};
};

TEST_F(OversizeNote, listings_asked_at_once_leave_the_enormous_note_out_and_the_window_says_so) {
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
  GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no program whose pages a test can drive";
#else
  introduced_profile();
  const auto notes = data_folder() / "notes";
  std::filesystem::create_directories(notes);
  spit(notes / "Small.md", "A small note.\n");
  std::ofstream(notes / "Enormous.md", std::ios::binary) << std::string(52'428'630, 'e');

  std::vector<std::string> vars = env();
  vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.path().string());
  vars.push_back(driver_.variable());
  Process app({ZIDIVAR_SCRIPTED_EXECUTABLE, "--silent"}, vars);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(driver_.ready("main", 90s)) << "the main window's page never answered";

  // Until the start-up read of the notes folder has finished, a listing
  // answers "not_yet_loaded" with no notes at all; on a loaded machine that
  // read (the enormous note among it) can still be running here. Its event
  // is no sign: it may come before any page can hear it.
  ASSERT_TRUE(wait_until(
      [&] {
        return driver_.call("notes", "return (await window.__ZIDIVAR__.core.invoke('get_notes')).status;", 5s) ==
               json("ready");
      },
      60s))
      << "the start-up read of the notes folder never finished";

  // The window opens and lists at once; the extra listings race its own.
  std::string failure;
  ASSERT_TRUE(driver_.call("main", "await window.__ZIDIVAR__.core.invoke('open_notes_window', { open: null }); return 1;",
                           30s, &failure))
      << failure;
  ASSERT_TRUE(driver_.ready("notes", 60s)) << "the notes window's page never answered";
  const auto rounds = driver_.call("notes", R"JS(
    const invoke = window.__ZIDIVAR__.core.invoke;
    const seen = [];
    for (let round = 0; round < 8; round += 1) {
      const pair = await Promise.all([invoke('get_notes'), invoke('get_notes')]);
      for (const listing of pair) seen.push({ ids: listing.notes.map((n) => n.id), skipped: listing.skipped });
    }
    return seen;)JS", 120s);
  ASSERT_TRUE(rounds.has_value()) << "the listings were not answered";
  ASSERT_EQ(rounds->size(), 16u);
  for (const json& listing : *rounds) {
    EXPECT_EQ(listing["ids"], json({"Small.md"}));
    EXPECT_EQ(listing["skipped"], 1);
  }

  EXPECT_TRUE(driver_.shows("notes", "1 file in your notes folder isn't shown here"))
      << "the window never said a file is not shown";
  EXPECT_FALSE(app.poll()) << "the program ended";
  EXPECT_EQ(std::filesystem::file_size(notes / "Enormous.md"), 52'428'630u);
#endif
}

}  // namespace
}  // namespace zidivar_test
