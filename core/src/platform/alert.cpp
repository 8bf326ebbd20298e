#include "platform/alert.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/threads.h"

namespace zidivar_lib::platform {
namespace {

struct AlertRequest {
  GtkMessageType type;
  std::string text;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

void run_dialog(GtkMessageType type, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", "ZidiVar");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "ZidiVar");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

gboolean run_posted(gpointer data) {
  auto* request = static_cast<AlertRequest*>(data);
  run_dialog(request->type, request->text);
  std::lock_guard guard(request->mutex);
  request->done = true;
  request->done_cv.notify_all();
  return G_SOURCE_REMOVE;
}

void show(GtkMessageType type, const std::string& text) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return;
  if (on_main_thread()) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    run_dialog(type, text);
    return;
  }
  // GTK belongs to the main thread: queue the dialog on its loop and wait for
  // the user. Invoking the context directly would run the dialog on this
  // thread whenever the main thread is not iterating its loop at that moment.
  AlertRequest request{type, text, {}, {}, false};
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, run_posted, &request, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  std::unique_lock lock(request.mutex);
  request.done_cv.wait(lock, [&] { return request.done; });
}

}  // namespace

void show_critical_alert(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  show(GTK_MESSAGE_ERROR, text);
}

void show_warning_alert(const std::string& text) { show(GTK_MESSAGE_WARNING, text); }

}  // namespace zidivar_lib::platform
