/*
 * Runs a real GTK shell inside a test and lets the test wait on it without handing over the
 * thread. SetUp only prepares options and handlers, which a derived fixture may still change;
 * start_shell then builds the shell and waits for its windows to load. Scripts, loads and waits
 * all go through pump_until, which turns the default main context by hand, so nothing in the shell
 * advances between such calls. end_shell destroys the shell and lets what was still queued pass.
 */
#include "platform/gui/shell_fixture.h"

#include <cstdlib>

#include "lib/threads.h"
#include "platform/gui/test_pages.h"
#include "shell_config/shell_config.h"
#include "updater/service.h"

namespace zidivar_test {

using namespace zidivar_lib;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        // Runs whatever is ready and never blocks, so the condition is tested after pending work
        // and the time limit stays in force.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
      },
      limit, std::chrono::milliseconds(2));
}

bool pump_posted(std::chrono::milliseconds limit) {
  // At the priority tasks from other threads are posted with: sources of one
  // priority are dispatched in the order they were added.
  bool reached = false;
  // An idle source would normally get a lower priority. The default one puts the marker in line
  // behind tasks already posted, so reaching it means they have been dispatched.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &reached, nullptr);
  const bool ran = pump_until([&] { return reached; }, limit);
  // Not run in time: the marker must not write into this frame later.
  if (!ran) g_source_remove_by_user_data(&reached);
  return ran;
}

void ShellFixture::SetUp() {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (scripts/test runs these under Xvfb)";
  mark_main_thread();
  options.exit_on_signals = false;
  // Records the address instead of opening a browser. The mutex guards the list.
  options.launch_url = [this](std::string_view url) -> platform::ShellResult<> {
    std::lock_guard guard(opened_mutex_);
    opened_.emplace_back(url);
    return {};
  };
  handlers.setup = [](platform::App& app) -> std::expected<void, std::string> {
    for (const auto& record : app.config().windows) {
      // A window that cannot be made ends the set-up with its error.
      auto made = app.create_window(record, {.maximized = false, .visible = record.visible});
      if (!made) return std::unexpected(made.error());
    }
    return {};
  };
}

void ShellFixture::start_shell() {
  auto feed = updater::Feed::from_values("https://updates.example.test/stable/latest.json", "updates.example.test",
                                         "https://example.test/download", 0);
  // The state has to be in the registry before build receives it.
  register_startup_state(state_, std::move(*feed));
  shell_ = std::make_unique<platform::GtkShell>(options);
  shell_->set_handlers(handlers);
  auto built = shell_->build(state_, shell_config::build_shell_config(assets ? assets : serve_test_page));
  ASSERT_TRUE(built) << built.error();
  shell_->start();
  for (const auto& label : app().window_labels()) wait_loaded(label);
}

void ShellFixture::end_shell() {
  // Resetting an empty pointer does nothing, so TearDown may follow a test that already ended the
  // shell, or one that was skipped. Pumping afterwards clears queued tasks while the fixture they
  // may refer to still exists.
  shell_.reset();
  pump_posted();
}

void ShellFixture::TearDown() { end_shell(); }

WebKitWebView* ShellFixture::view(const std::string& label) {
  auto* window = app().find(label);
  return window ? window->web_view() : nullptr;
}

nlohmann::json ShellFixture::js(const std::string& label, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string json;
    std::string error;
  } outcome;
  WebKitWebView* target = view(label);
  EXPECT_NE(target, nullptr) << "no window " << label;
  if (target == nullptr) return nullptr;
  // The body becomes that of an async function, which is why scripts may use return and await. The
  // answer arrives in the callback while pump_until turns the loop below.
  webkit_web_view_call_async_javascript_function(
      target, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (gchar* text = jsc_value_to_json(value, 0)) {
            out->json = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; })) << "the script did not finish: " << body;
  EXPECT_EQ(outcome.error, "") << body;
  // A script that returns nothing leaves no JSON text, and the caller gets null.
  if (outcome.json.empty()) return nullptr;
  return nlohmann::json::parse(outcome.json);
}

void ShellFixture::wait_loaded(const std::string& label) {
  WebKitWebView* target = view(label);
  ASSERT_NE(target, nullptr);
  // A view that has not begun any load is not loading either, so an address is required as well.
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(target) && webkit_web_view_get_uri(target); }))
      << label << " did not load";
  ASSERT_TRUE(pump_until([&] { return js(label, "return document.readyState;") == "complete"; }));
}

void ShellFixture::load(const std::string& label, const std::string& uri) {
  WebKitWebView* target = view(label);
  webkit_web_view_load_uri(target, uri.c_str());
  // Waits for the load to begin, or wait_loaded could accept the old page. A quick load may start
  // and finish within one round of pumping, so a view that is idle after two seconds is accepted
  // too.
  ASSERT_TRUE(pump_until([&] { return webkit_web_view_is_loading(target); }, std::chrono::seconds(2)) ||
              !webkit_web_view_is_loading(target));
  wait_loaded(label);
}

}  // namespace zidivar_test
