// A second X client for the delivery tests: one GTK window with one text
// entry. Every change of the entry's text is written whole to the output file
// (through a rename, so a reader never sees half of it); "<output>.focused"
// appears once the window has the keyboard focus. With --slow-paste MS, Ctrl+V
// fetches the clipboard only MS milliseconds after the press, like a slow target.
// With --backend wayland it is a native Wayland client (X11 otherwise).
//   gtk_entry --title T --out FILE [--slow-paste MS] [--backend x11|wayland]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string out_path;
int slow_paste_ms = 0;

void write_whole(const std::string& path, const std::string& text) {
  const std::string staging = path + ".part";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(staging.c_str(), path.c_str());
}

void on_changed(GtkEditable* editable, gpointer) {
  write_whole(out_path, gtk_entry_get_text(GTK_ENTRY(editable)));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  write_whole(out_path + ".focused", "");
  return FALSE;
}

void insert_fetched(GtkClipboard*, const gchar* text, gpointer data) {
  if (text != nullptr) {
    GtkEditable* editable = GTK_EDITABLE(data);
    gint position = gtk_editable_get_position(editable);
    gtk_editable_insert_text(editable, text, -1, &position);
    gtk_editable_set_position(editable, position);
  }
}

gboolean fetch_late(gpointer data) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), insert_fetched, data);
  return G_SOURCE_REMOVE;
}

gboolean on_key(GtkWidget* entry, GdkEventKey* event, gpointer) {
  const bool paste = (event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V);
  if (slow_paste_ms <= 0 || !paste) return FALSE;
  g_timeout_add(static_cast<guint>(slow_paste_ms), fetch_late, entry);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "zidivar-test-entry";
  std::string backend = "x11";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
    if (std::strcmp(argv[i], "--slow-paste") == 0) slow_paste_ms = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--backend") == 0) backend = argv[i + 1];
  }
  if (out_path.empty()) return 2;
  gdk_set_allowed_backends(backend.c_str());
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  write_whole(out_path, "");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
