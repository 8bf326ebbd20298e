#pragma once
// What the benchmarks that run the real program in their own process share:
// a display of their own when none is set, and the web view showing a page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zidivar_bench {

// Without a display, runs this benchmark again under a virtual screen and a
// session bus, as the program's tests run; returns (with a failure status)
// only when it could not. With a display, returns 0 at once.
inline int bring_a_display(int argc, char** argv, const char* name) {
  if (std::getenv("DISPLAY")) return 0;
  std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                          const_cast<char*>("-screen 0 1280x800x24 -nolisten tcp"),
                          const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::execvp("xvfb-run", args.data());
  std::perror((std::string(name) + ": xvfb-run").c_str());
  return 2;
}

inline WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The loaded view whose address names `page` ("notes.html"); none while it loads.
inline WebKitWebView* view_of(const char* page) {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* t = tops; t && !found; t = t->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(t->data));
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (uri && std::string(uri).find(page) != std::string::npos && !webkit_web_view_is_loading(view)) found = view;
  }
  g_list_free(tops);
  return found;
}

}  // namespace zidivar_bench
