// The shell's hooks for the end-to-end tests: the event tap and the page
// driver. This file is compiled twice, without ZIDIVAR_SCRIPTED_RECOGNISER
// into the modules, where both hooks do nothing, and with it into the
// scripted program's library, whose copy stands in for the archive's. They
// live apart from the rest of the shell so that only they compile twice.
#include "platform/gtk_shell_impl.h"

#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>
#endif

namespace zidivar_lib::platform {

#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
// Test builds only: every event sent to the windows is appended, as one line
// {"event": …, "to": …, "payload": …}, to the file ZIDIVAR_EVENT_TAP names, so
// a test reads what the pages were told without a page of its own.
void tap_event(const std::string* label, std::string_view event, const std::string& payload_json) {
  static std::mutex mutex;
  const char* path = std::getenv("ZIDIVAR_EVENT_TAP");
  if (path == nullptr) return;
  nlohmann::ordered_json line{{"event", event}, {"to", label ? nlohmann::ordered_json(*label) : nullptr}};
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.pop_back();
  text += ",\"payload\":" + payload_json + "}\n";
  std::lock_guard guard(mutex);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: O_APPEND keeps lines whole for the reader.
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

namespace {

// Test builds only: the FIFO ZIDIVAR_TEST_PAGE_DRIVER names takes one JSON
// line per call, {"id": n, "window": label, "script": body}; the body runs as
// an async function in that window's page, and its outcome is tapped as the
// event "test://page-result" with {"id", "ok", "value" | "error"}. A soak
// walks the pages through it the way a user would, without an accessibility
// bridge of its own in the web process.
void drive_page(GtkShell::Impl& shell, const std::string& line) {
  const auto call = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned() || !call.contains("window") ||
      !call["window"].is_string() || !call.contains("script") || !call["script"].is_string())
    return;
  const std::uint64_t id = call["id"].get<std::uint64_t>();
  const std::string label = call["window"].get<std::string>();
  auto answer = [label, id](bool ok, const std::string& text) {
    nlohmann::ordered_json payload{{"id", id}, {"ok", ok}};
    payload[ok ? "value" : "error"] = text;
    tap_event(&label, "test://page-result", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
  ShellWindow* window = shell.find(label);
  if (window == nullptr || window->web_view() == nullptr) return answer(false, "no such window");
  const std::string script = call["script"].get<std::string>();
  webkit_web_view_call_async_javascript_function(
      window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, const std::string&)>> done(
            static_cast<std::function<void(bool, const std::string&)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (error != nullptr) {
          (*done)(false, error->message);
          g_error_free(error);
          return;
        }
        gchar* text = value != nullptr && !jsc_value_is_undefined(value) ? jsc_value_to_json(value, 0) : nullptr;
        (*done)(true, text != nullptr ? text : "null");
        g_free(text);
        if (value != nullptr) g_object_unref(value);
      },
      new std::function<void(bool, const std::string&)>(answer));
}

}  // namespace

void watch_page_driver(GtkShell::Impl& shell) {
  const char* path = std::getenv("ZIDIVAR_TEST_PAGE_DRIVER");
  if (path == nullptr) return;
  // Read and write: the FIFO never reads as ended while the test reopens it.
  const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct Reader {
    std::shared_ptr<ShellLife> life;
    GtkShell::Impl* shell;
    std::string pending;
  };
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* reader = static_cast<Reader*>(data);
        if (!reader->life->alive()) return G_SOURCE_REMOVE;
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          reader->pending.append(buffer, static_cast<std::size_t>(n));
        }
        for (auto end = reader->pending.find('\n'); end != std::string::npos; end = reader->pending.find('\n')) {
          const std::string line = reader->pending.substr(0, end);
          reader->pending.erase(0, end + 1);
          drive_page(*reader->shell, line);
        }
        return G_SOURCE_CONTINUE;
      },
      new Reader{shell.life, &shell, {}}, [](gpointer data) { delete static_cast<Reader*>(data); });
}

#else
void tap_event(const std::string*, std::string_view, const std::string&) {}
void watch_page_driver(GtkShell::Impl&) {}
#endif

}  // namespace zidivar_lib::platform
