// Bulk deletion as a user does it, in the real program, on a History of 300
// dictations with a recording each: Free up space, then Select, a rule,
// Delete recordings only, then Delete; after each, what the page offers, the
// clip folder on disk and history.json must agree. Controls are found by
// their accessible names, and texts among the nodes of one role: a walk of
// the whole tree at each look would read all 300 rows every time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "launch_fixture.h"
#include "support/files.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::uint64_t day_ms = 86'400'000;
// 44 header bytes and 16-bit samples: a clip of exactly 1 MiB.
constexpr std::size_t clip_samples = (1024 * 1024 - 44) / 2;
constexpr std::uintmax_t clip_bytes = 44 + 2 * clip_samples;

class HistoryBulkDelete : public LaunchTest {
 protected:
  fs::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  fs::path store() const { return data_folder() / "recordings" / "history"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }

  // 300 rows over 400 days, oldest first, each with its own 1 MiB clip made
  // by the program's recordings writer.
  std::size_t write_history() {
    fs::create_directories(store());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},        {"onboarding_seen", true}, {"update_auto_check", false},
                        {"sounds_enabled", false},      {"save_recordings", true}, {"history_unlimited", true},
                        {"persist_history", true}};
    spit(data_folder() / "settings.json", settings.dump());
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    json rows = json::array();
    std::string ids;
    std::size_t older_than_a_month = 0;
    for (int i = 0; i < 300; ++i) {
      const std::uint64_t t = now - (300 - i) * day_ms * 400 / 300;
      if (t + 30 * day_ms < now - 60'000) ++older_than_a_month;
      char id[32];
      std::snprintf(id, sizeof id, "%013llu-%08x", static_cast<unsigned long long>(t), i);
      rows.push_back({{"type", "transcription"}, {"text", "Dictation number " + std::to_string(i)},
                      {"timestamp_ms", t}, {"audio", id}, {"session", "r#" + std::to_string(i)}});
      ids += std::string(id) + "\n";
      clip_ids_.push_back(id);
    }
    spit(data_folder() / "history.json", rows.dump(2));
    make_clips(ids);
    return older_than_a_month;
  }

  void make_clips(const std::string& ids) {
    const fs::path list = home_.path() / "clip-ids.txt";
    spit(list, ids);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, list.c_str(), O_RDONLY, 0);
    Process maker({ZIDIVAR_CLIP_MAKER, std::to_string(clip_samples)}, env(), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(maker.wait_for(120s), 0) << "the recordings writer did not make every clip";
    ASSERT_EQ(clips_on_disk().size(), 300u);
    for (const std::string& id : clips_on_disk()) ASSERT_EQ(fs::file_size(store() / (id + ".wav")), clip_bytes);
  }

  std::set<std::string> clips_on_disk() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(store()))
      if (e.path().extension() == ".wav") out.insert(e.path().stem().string());
    return out;
  }
  std::vector<std::string> clip_ids_;  // oldest first
  json history_file() const { return json::parse(slurp(data_folder() / "history.json")); }

  // A picture of the screen for the record, when the run asks for them.
  void shot(const std::string& name) {
    if (const char* dir = std::getenv("ZIDIVAR_E2E_SHOTS")) {
      // A scroll just asked for is painted first: the screen has stopped changing.
      settled([&] { return x_.output_of({"xwd", "-root", "-silent"}, 20s).value_or(""); });
      (void)x_.run({"import", "-window", "root", (fs::path(dir) / ("history-bulk-" + name + ".png")).string()}, 20s);
    }
  }
};

TEST_F(HistoryBulkDelete, free_up_space_a_rule_recordings_only_then_delete_leave_history_the_folder_and_the_file_agreeing) {
  const std::size_t old = write_history();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(old, 200u);
  Process app = launch_accessible();
  ASSERT_TRUE(app.started());
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.open_page("zidivar", "History", "300 entries \u2014 no limit", 3 * generous(), "paragraph"))
      << "the History page never showed the 300 rows";

  // Storage → Free up space… → under 250 MB. 300 clips of 1 MiB and the
  // history file make a little over 300 MiB: the 51 oldest recordings go,
  // every text stays.
  ASSERT_TRUE(page.press("zidivar", "push button", "STORAGE")) << "the Storage summary is " << page.roles_named("zidivar", "STORAGE");
  ASSERT_TRUE(page.press("zidivar", "push button", "Free up space\u2026"));
  ASSERT_TRUE(page.press("zidivar", "menu item", "250 MB"));
  ASSERT_TRUE(page.text_in_role("zidivar", "paragraph", "51 recordings \u00b7 51 MB \u00b7 ").has_value()) << "the preview never listed the 51 oldest";
  page.scroll_to("zidivar", "push button", "Delete 51 recordings");
  shot("cleanup-panel");
  ASSERT_TRUE(page.press("zidivar", "push button", "Delete 51 recordings"));
  ASSERT_TRUE(eventually([&] { return clips_on_disk().size() == 249; }));
  EXPECT_EQ(clips_on_disk(), std::set<std::string>(clip_ids_.begin() + 51, clip_ids_.end())) << "the oldest went, the newest stayed";
  EXPECT_TRUE(eventually([&] { return diagnostic_log().find("delete_selected_recordings: asked=51 removed=51 left=0") != std::string::npos; }));
  EXPECT_EQ(history_file().size(), 300u) << "a cleanup keeps every text";
  EXPECT_TRUE(page.press("zidivar", "push button", "OK"));
  EXPECT_TRUE(page.control_holding("zidivar", "push button", "STORAGE", "249 dictations, 249 MB").has_value()) << "the Storage summary did not read the store again";

  // Select ▾ → older than a month, then Delete recordings only: the old
  // recordings the cleanup left.
  const std::string n = std::to_string(old - 51);
  // On a loaded machine the bus call can time out after the page has already
  // entered select mode, and the button is gone: the next control says
  // whether the press took.
  (void)page.press("zidivar", "push button", "Select", 5s);
  ASSERT_TRUE(page.press("zidivar", "push button", "Select \u25be")) << "select mode did not open";
  ASSERT_TRUE(page.press("zidivar", "push button", "Select recordings older than 1 month"));
  page.scroll_to("zidivar", "push button", "Delete recordings only");
  shot("selection-bar");
  ASSERT_TRUE(page.press("zidivar", "push button", "Delete recordings only"));
  ASSERT_TRUE(page.scroll_to("zidivar", "push button", "Delete " + n + " recordings"));
  shot("red-confirmation");
  ASSERT_TRUE(page.press("zidivar", "push button", "Delete " + n + " recordings"));
  ASSERT_TRUE(eventually([&] { return clips_on_disk().size() == 300 - old; }));
  EXPECT_TRUE(eventually([&] { return diagnostic_log().find("delete_selected_recordings: asked=" + n + " removed=" + n + " left=0") != std::string::npos; }));
  EXPECT_EQ(history_file().size(), 300u) << "recordings only keeps every row";
  EXPECT_TRUE(page.press("zidivar", "push button", "OK"));

  // Select every dictation with a recording, then Delete: rows and clips go together.
  // As above: the next control says whether the press took.
  (void)page.press("zidivar", "push button", "Select", 5s);
  ASSERT_TRUE(page.press("zidivar", "push button", "Select \u25be")) << "select mode did not open";
  ASSERT_TRUE(page.press("zidivar", "menu item", "Select every dictation with a recording"));
  const std::string left = std::to_string(300 - old);
  ASSERT_TRUE(page.press("zidivar", "push button", "Delete"));
  ASSERT_TRUE(page.press("zidivar", "push button", "Delete " + left));
  ASSERT_TRUE(page.text_in_role("zidivar", "paragraph", std::to_string(old) + " entries \u2014 no limit", generous()).has_value());
  ASSERT_TRUE(eventually([&] { return clips_on_disk().empty() && history_file().size() == old; }));
  for (const auto& row : history_file()) EXPECT_FALSE(clips_on_disk().contains(row["audio"].get<std::string>()));
  EXPECT_TRUE(clips_on_disk().empty());
}

}  // namespace
}  // namespace zidivar_test
