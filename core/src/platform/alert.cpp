#include "platform/alert.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "lib/threads.h"

namespace zidivar_lib::platform {
namespace {

// GTK is reached at run time: the executable that shows these alerts before
// the rest of the program is loaded does not link the toolkit.
struct Gtk {
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_message_dialog_format_secondary_text) format_secondary_text = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_window_set_keep_above) window_set_keep_above = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
  decltype(&g_idle_source_new) idle_source_new = nullptr;
  decltype(&g_source_set_callback) source_set_callback = nullptr;
  decltype(&g_source_attach) source_attach = nullptr;
  decltype(&g_source_unref) source_unref = nullptr;
};

template <typename F>
bool find(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

// None when the toolkit cannot be loaded; the alert then stays on standard error.
const Gtk* gtk() {
  static const std::optional<Gtk> loaded = []() -> std::optional<Gtk> {
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return std::nullopt;
    Gtk g;
    const bool all = find(library, "gtk_init_check", g.init_check) &&
                     find(library, "gtk_message_dialog_new", g.message_dialog_new) &&
                     find(library, "gtk_message_dialog_format_secondary_text", g.format_secondary_text) &&
                     find(library, "gtk_window_set_title", g.window_set_title) &&
                     find(library, "gtk_window_set_keep_above", g.window_set_keep_above) &&
                     find(library, "gtk_dialog_run", g.dialog_run) &&
                     find(library, "gtk_widget_destroy", g.widget_destroy) &&
                     find(library, "gtk_events_pending", g.events_pending) &&
                     find(library, "gtk_main_iteration", g.main_iteration) &&
                     find(library, "g_idle_source_new", g.idle_source_new) &&
                     find(library, "g_source_set_callback", g.source_set_callback) &&
                     find(library, "g_source_attach", g.source_attach) &&
                     find(library, "g_source_unref", g.source_unref);
    if (!all) return std::nullopt;
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

struct AlertRequest {
  GtkMessageType type;
  std::string text;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

void run_dialog(const Gtk& g, GtkMessageType type, const std::string& text) {
  GtkWidget* dialog = g.message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", "ZidiVar");
  // The dialog is a message dialog and a window: no checked casts, which would need GObject's own symbols.
  g.format_secondary_text(reinterpret_cast<GtkMessageDialog*>(dialog), "%s", text.c_str());
  g.window_set_title(reinterpret_cast<GtkWindow*>(dialog), "ZidiVar");
  g.window_set_keep_above(reinterpret_cast<GtkWindow*>(dialog), TRUE);
  g.dialog_run(reinterpret_cast<GtkDialog*>(dialog));
  g.widget_destroy(dialog);
  while (g.events_pending()) g.main_iteration();
}

gboolean run_posted(gpointer data) {
  auto* request = static_cast<AlertRequest*>(data);
  run_dialog(*gtk(), request->type, request->text);
  std::lock_guard guard(request->mutex);
  request->done = true;
  request->done_cv.notify_all();
  return G_SOURCE_REMOVE;
}

void show(GtkMessageType type, const std::string& text) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return;
  const Gtk* g = gtk();
  if (g == nullptr) return;
  if (on_main_thread()) {
    if (!g->init_check(nullptr, nullptr)) return;
    run_dialog(*g, type, text);
    return;
  }
  // GTK belongs to the main thread: queue the dialog on its loop and wait for
  // the user. Invoking the context directly would run the dialog on this
  // thread whenever the main thread is not iterating its loop at that moment.
  AlertRequest request{type, text, {}, {}, false};
  GSource* source = g->idle_source_new();
  g->source_set_callback(source, run_posted, &request, nullptr);
  g->source_attach(source, nullptr);
  g->source_unref(source);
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
