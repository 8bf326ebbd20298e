// File dialogs: shown on the main thread whoever asks, and answered to the
// thread that waits for them.
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/app_dialogs.h"
#include "platform/gui/shell_fixture.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_test {
namespace {

using zidivar_lib::platform::FileFilter;
using zidivar_lib::platform::SaveDialogOptions;

// The file chooser on screen, once there is one.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Takes the chooser to `folder`, once it shows that folder: it changes
// folders on its own time, and an answer given before would name the old one.
bool move_to(GtkFileChooser* chooser, const std::filesystem::path& folder) {
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  return pump_until([&] {
    gchar* now = gtk_file_chooser_get_current_folder(chooser);
    const bool there = now != nullptr && folder == now;
    g_free(now);
    return there;
  });
}

TEST_F(ShellFixture, a_save_dialog_asked_for_by_a_worker_answers_the_chosen_place_or_nothing) {
  start_shell();
  TempDir folder;
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "saved" : "cancelled");
    std::atomic<bool> answered{false};
    std::optional<std::filesystem::path> chosen;
    std::thread worker([&] {
      chosen = app().save_file_dialog(SaveDialogOptions{
          .title = "", .filters = {FileFilter{"WAV audio", {"wav"}}}, .proposed_name = "zidivar-7.wav", .start_folder = {}});
      answered = true;
    });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = open_chooser()) != nullptr; })) << "no dialog was shown";
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "zidivar-7.wav");
    g_free(name);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "WAV audio");
    EXPECT_FALSE(answered) << "the worker did not wait for the user";

    ASSERT_TRUE(move_to(chooser, folder.path()));
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    worker.join();
    if (accept) {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(*chosen, folder.path() / "zidivar-7.wav");
    } else {
      EXPECT_FALSE(chosen);
    }
  }
}

TEST_F(ShellFixture, the_cores_open_dialog_answers_the_picked_file_through_the_shell) {
  start_shell();
  zidivar_lib::platform::install_app_dialogs(app());
  TempDir folder;
  const auto picked = folder.path() / "Some App.desktop";
  spit(picked, "[Desktop Entry]\n");
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "picked" : "cancelled");
    std::atomic<bool> answered{false};
    std::expected<std::optional<zidivar_lib::platform::ChosenFile>, std::string> chosen;
    std::thread worker([&] {
      chosen = zidivar_lib::platform::installed_open_dialog()->choose_file("Choose an app");
      answered = true;
    });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = open_chooser()) != nullptr; })) << "no dialog was shown";
    EXPECT_FALSE(answered) << "the worker did not wait for the user";
    ASSERT_TRUE(move_to(chooser, folder.path()));
    // The folder's listing loads on its own time: the file is selected once it is in it.
    ASSERT_TRUE(pump_until([&] {
      gtk_file_chooser_select_filename(chooser, picked.c_str());
      gchar* now = gtk_file_chooser_get_filename(chooser);
      const bool selected = now != nullptr && picked == now;
      g_free(now);
      return selected;
    })) << "the file was never selected";
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    worker.join();
    ASSERT_TRUE(chosen) << chosen.error();
    if (accept) {
      ASSERT_TRUE(*chosen);
      EXPECT_EQ((*chosen)->path, picked.string());
    } else {
      EXPECT_FALSE(*chosen);
    }
  }
  zidivar_lib::platform::set_open_dialog(nullptr);
  zidivar_lib::platform::set_save_dialog(nullptr);
}

// The message dialog on screen, once there is one.
GtkWidget* open_message_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Nothing answers a dialog once the loop has ended or the shell is gone: the
// waiting worker is woken by that end and answered as cancelled, with the
// dialog still up.
class DialogAtTheEnd : public ShellFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(DialogAtTheEnd, a_worker_waiting_for_a_dialog_is_answered_cancelled) {
  const bool loop_ends = GetParam();
  start_shell();
  // Shared with the worker, which outlives the test when it is never woken.
  struct Asked {
    std::atomic<bool> answered{false};
    std::atomic<bool> yes{true};
  };
  auto asked = std::make_shared<Asked>();
  zidivar_lib::platform::App* shell_app = &app();
  std::thread worker([asked, shell_app] {
    asked->yes = shell_app->message_dialog({.title = "", .text = "Go on?"});
    asked->answered = true;
  });
  ASSERT_TRUE(pump_until([] { return open_message_dialog() != nullptr; })) << "no dialog was shown";
  if (loop_ends) {
    g_idle_add(+[](gpointer app) {
      static_cast<zidivar_lib::platform::App*>(app)->exit(0);
      return G_SOURCE_REMOVE;
    }, shell_app);
    EXPECT_EQ(shell().run_event_loop(), 0);
  } else {
    end_shell();
  }
  if (!pump_until([&] { return asked->answered.load(); })) {
    worker.detach();
    FAIL() << "the worker still waits for a dialog nothing will answer";
  }
  worker.join();
  EXPECT_FALSE(asked->yes);
  GtkWidget* dialog = open_message_dialog();
  EXPECT_NE(dialog, nullptr) << "the dialog was answered, not the end";
  if (dialog != nullptr) gtk_widget_destroy(dialog);
}

INSTANTIATE_TEST_SUITE_P(Ends, DialogAtTheEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "the_loop_ends" : "the_shell_goes";
                         });

}  // namespace
}  // namespace zidivar_test
