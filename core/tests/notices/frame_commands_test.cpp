// The core's side of the main window's frame: the hosts of What leaves this
// PC, the notices rows and folder, help topics and the route hand-over.
#include <gtest/gtest.h>

#include "help/open_help.h"
#include "platform/app_access.h"
#include "notices/notices.h"
#include "platform/fake_app.h"
#include "route/route_commands.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;
using zidivar_test::FakeApp;

// Stands in for the desktop's file manager, so that no real window opens. The folder is noted
// before the failure is looked at, so a refused call appears in shown as well.
class RecordingFileManager : public platform::FileManager {
 public:
  std::expected<void, std::error_code> show_folder(const fs::path& folder) override {
    shown.push_back(folder);
    // An error_code tests true when its value is not zero, so a default one means success.
    if (failure) return std::unexpected(failure);
    return {};
  }
  std::vector<fs::path> shown;
  std::error_code failure;
};

TEST(NetworkHosts, name_the_hosts_the_sending_code_uses_and_null_for_a_feed_without_one) {
  auto feed = updater::Feed::from_values("https://updates.example.test/stable/latest.json", "updates.example.test",
                                         "https://example.test/download", 0);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(notices::to_json(notices::network_hosts(*feed)).dump(),
            R"({"model":"models.zidivar.app","model_backup":"huggingface.co","update":"updates.example.test"})");
  // The host is optional in the feed; with none set, the reply has to give null for it and not an
  // empty string.
  feed->manifest_url.host.reset();
  EXPECT_EQ(notices::to_json(notices::network_hosts(*feed))["update"], nullptr);
}

TEST(OpenSourceNotices, the_live_caption_row_is_there_only_while_its_model_is_offered) {
  const auto without = notices::open_source_notices(false);
  ASSERT_EQ(without.size(), 5u);
  const auto with = notices::open_source_notices(true);
  ASSERT_EQ(with.size(), 6u);
  // The extra row goes in at index 1 rather than at the end, so the positions used below hold for
  // the longer list alone.
  EXPECT_EQ(with[1].name, "Live-caption speech model");
  EXPECT_EQ(with[1].licences, std::vector<std::string>{"CC BY 4.0"});
  EXPECT_NE(with[1].by.find("STT En FastConformer Hybrid Transducer-CTC Large Streaming Multi"), std::string::npos);
  // The model's name is there without the row's label in front, which would otherwise say the same
  // thing twice beside name.
  EXPECT_EQ(with[1].by.find("Live-caption speech model: "), std::string::npos);

  const auto& fonts = with.back();
  EXPECT_EQ(notices::to_json(fonts).dump(),
            R"({"name":"Sora, DM Sans, JetBrains Mono and Noto Serif Devanagari fonts","by":"","licences":["OFL 1.1"]})");
  EXPECT_EQ(with[3].licences, (std::vector<std::string>{"Apache 2.0", "MIT"}));

  // get_open_source_notices takes no argument and asks this callback instead. It is shared by the
  // process, so it is set back to nullptr, which also shows that no callback counts as not
  // offered.
  notices::set_live_caption_offered([] { return true; });
  EXPECT_EQ(notices::get_open_source_notices().size(), 6u);
  notices::set_live_caption_offered(nullptr);
  EXPECT_EQ(notices::get_open_source_notices().size(), 5u);
}

TEST(OpenNoticesFolder, refuses_with_fixed_sentences_that_name_no_path) {
  zidivar_test::TempDir dir;
  RecordingFileManager files;
  // With no resource folder at all there is nothing to look in, and this gets a sentence of its
  // own.
  EXPECT_EQ(notices::open_notices_folder_in(std::nullopt, files),
            std::unexpected(std::string("could not resolve the resource folder")));
  // The function is given the parent and looks for "notices" inside it. The parent exists here but
  // is still empty.
  EXPECT_EQ(notices::open_notices_folder_in(dir.path(), files),
            std::unexpected(std::string("the folder is not there")));
  // A plain file by the right name is refused like a missing folder: existing is not enough, it
  // has to be a directory.
  zidivar_test::spit(dir.path() / "notices", "a file, not a folder");
  EXPECT_EQ(notices::open_notices_folder_in(dir.path(), files),
            std::unexpected(std::string("the folder is not there")));
  // All three refusals came before the file manager was asked.
  EXPECT_TRUE(files.shown.empty());

  zidivar_test::TempDir other;
  fs::create_directory(other.path() / "real");
  fs::create_directory_symlink(other.path() / "real", other.path() / "notices");  // followed
  EXPECT_TRUE(notices::open_notices_folder_in(other.path(), files));
  // The link passes the directory check because its target is a directory, yet the path handed on
  // is the link itself and not the resolved "real".
  EXPECT_EQ(files.shown, std::vector<fs::path>{other.path() / "notices"});

  // The folder is still there, so this error comes from the file manager. ENOENT is 2 on Linux,
  // which gives both the system's text and the number in the sentence.
  files.failure = std::error_code(ENOENT, std::system_category());
  EXPECT_EQ(notices::open_notices_folder_in(other.path(), files),
            std::unexpected(std::string("could not open file manager: No such file or directory (os error 2)")));
}

class OpenHelp : public ::testing::Test {
 protected:
  StateRegistry state;
  FakeApp app{state};
};

TEST_F(OpenHelp, a_topic_outside_the_table_is_refused_and_shows_nothing) {
  auto& help = app.add_window("help");
  // Topics are matched exactly, so a capital, a trailing space and the empty string all miss.
  // "help-support" is the shape of the page element's id, not of the topic, which is "support".
  for (const std::string topic : {"Support", "support ", "", "help-support"}) {
    SCOPED_TRACE(topic);
    EXPECT_EQ(help::open_help_in(&app, topic), std::unexpected(std::string("unknown help topic")));
  }
  // The topic is checked before the window is touched, so a bad one does not even bring the window
  // forward.
  EXPECT_TRUE(help.calls.empty());
}

TEST_F(OpenHelp, shows_and_scrolls_to_the_section_or_to_the_top) {
  auto& help = app.add_window("help");
  help.minimized = true;
  ASSERT_TRUE(help::open_help_in(&app, std::string("microphone")));
  // The order matters to the user: the window is restored and shown before it is focused, and the
  // scroll comes last.
  EXPECT_EQ(help.calls, (std::vector<std::string>{"unminimize", "show", "set_focus", "run_script"}));
  EXPECT_TRUE(help.visible);
  EXPECT_FALSE(help.minimized);
  ASSERT_TRUE(help::open_help_in(&app, std::nullopt));
  // Scripts from both calls pile up in order. The topic gets "help-" in front to form the element
  // id, and the ?. makes the script do nothing if the page has no such element.
  EXPECT_EQ(help.scripts, (std::vector<std::string>{
                              "document.getElementById('help-microphone')?.scrollIntoView({ block: 'start' });",
                              "window.scrollTo(0, 0);"}));
}

TEST_F(OpenHelp, refuses_only_where_the_user_would_see_nothing) {
  // No help window has been added yet, and a null app gets the same sentence as a missing window.
  EXPECT_EQ(help::open_help_in(&app, std::nullopt), std::unexpected(std::string("the help window is not available")));
  EXPECT_EQ(help::open_help_in(nullptr, std::nullopt), std::unexpected(std::string("the help window is not available")));

  auto& help = app.add_window("help");
  // Showing still works here and the window is not minimised, so the user sees it and the call
  // succeeds in spite of four failures.
  help.failing = {"unminimize", "set_focus", "run_script", "is_minimized"};
  EXPECT_TRUE(help::open_help_in(&app, std::string("support"))) << "a failed un-minimise, focus or scroll is only logged";

  help.failing = {"show"};
  EXPECT_EQ(help::open_help_in(&app, std::nullopt), std::unexpected(std::string("the help window could not be opened")));

  // The same failure as above now counts, because the window really is minimised: showing it
  // without restoring it would leave nothing to see.
  help.failing = {"unminimize"};
  help.minimized = true;
  EXPECT_EQ(help::open_help_in(&app, std::nullopt), std::unexpected(std::string("the help window could not be opened")));
}

TEST(Routes, a_queued_route_is_handed_out_once) {
  route::PendingRoute pending;
  EXPECT_EQ(route::take_pending_route(pending), std::nullopt);
  pending.set(std::string("ai#prompts-section"));
  // Taking empties the slot, so a second page load does not navigate again to an old route.
  EXPECT_EQ(route::take_pending_route(pending), "ai#prompts-section");
  EXPECT_EQ(route::take_pending_route(pending), std::nullopt);
}

TEST(Routes, open_main_window_queues_rorover_shows_the_main_window_and_pokes_its_page) {
  StateRegistry state;
  state.manage<route::PendingRoute>();
  FakeApp app(state);
  auto& main = app.add_window("main");
  main.minimized = true;
  // The command finds the app through this process-wide pointer, not through its context. It
  // points at a local, so it is set back to null before the test ends.
  set_command_app(&app);
  Runtime runtime;
  // The call comes from the notes window, yet the window that opens is main.
  CommandContext context{state, runtime, "notes"};
  route::open_main_window(context);
  set_command_app(nullptr);
  EXPECT_EQ(state.state<route::PendingRoute>().get(), "rorover");
  // The window work waits for the main loop.
  EXPECT_TRUE(main.calls.empty());
  // Restoring, showing and focusing are one posted job, so no other posted work can run between
  // them.
  EXPECT_EQ(app.run_posted(), 1);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_EQ(app.events, std::vector<std::string>{"*|zidivar://navigate|null"});
}

}  // namespace
}  // namespace zidivar_lib
