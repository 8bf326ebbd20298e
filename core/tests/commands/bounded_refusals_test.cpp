// A page can send a value of any length: the refusal it gets back, and the
// line the program logs, repeat at most a bounded part of it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/registration.h"
#include "lib/dispatch.h"
#include "platform/fake_app.h"
#include "platform/fake_shortcuts.h"
#include "platform/log_capture.h"
#include "settings/global_shortcut.h"
#include "settings/persist_seam.h"
#include "settings/settings_fixture.h"
#include "support/wait.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib {
namespace {

using Json = nlohmann::ordered_json;
using zidivar_test::LogCapture;

// Far more than any refusal quotes; a refusal that repeats it whole is 300 KB.
const std::string hostile = "\"" + std::string(300'000, 'x') + "'";
constexpr std::size_t refusal_bytes = 300;

class BoundedRefusals : public testing::Test {
 protected:
  BoundedRefusals() {
    zidivar_test::register_all_state(state);
    // The model commands' host, with no data folder: nothing they refuse needs one.
    state.manage_late<transcribe::Transcriber>();
    state.manage_late<transcribe::ModelHostState>(transcribe::ModelHostState{std::make_shared<transcribe::ModelHost>()});
    install_shortcut_facility(app, facility);
    settings::set_settings_saver([](StateRegistry&) { return settings::SaveOutcome::saved; });
    commands::register_commands(dispatcher);
    EXPECT_TRUE(LogCapture::active());
    LogCapture::clear();
  }
  ~BoundedRefusals() override { settings::set_settings_saver({}); }

  Reply call(std::string command, Json args, std::string window = "main") {
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    Responder responder([&answered](Reply r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch_command(Invocation{command, std::move(args), window, std::move(responder)}))
        << command << " is not registered";
    if (reply.wait_for(zidivar_test::generous()) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return {};
    }
    return reply.get();
  }

  StateRegistry state;
  zidivar_test::FakeApp app{state};
  std::shared_ptr<zidivar_test::FakeShortcuts> facility = std::make_shared<zidivar_test::FakeShortcuts>();
  Runtime runtime;
  Dispatcher dispatcher{state, runtime};
};

// The refusal's own bytes: a sentence as the page reads it, a refusal object as sent.
std::size_t size_of(const Json& refusal) {
  return refusal.is_string() ? refusal.get_ref<const std::string&>().size() : refusal.dump().size();
}

std::size_t longest_logged_line() {
  std::size_t most = 0;
  for (const std::string& line : LogCapture::taken()) most = std::max(most, line.size());
  return most;
}

TEST_F(BoundedRefusals, a_huge_bad_value_gets_a_short_refusal_and_a_short_log_line) {
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"open_notes_window", Json{{"open", Json{{"note", hostile}}}}},
      {"open_notes_window", Json{{"open", Json{{"note", "existing"}, {"id", Json::array({hostile})}}}}},
      {"open_notes_window", Json{{"open", Json{{"note", hostile}, {"id", hostile}}}}},
      {"set_shortcut", Json{{"combo", hostile}}},
      {"set_shortcut", Json{{"combo", "Ctrl+" + hostile}}},
      {"set_shortcut", Json{{"combo", hostile + "+Ctrl"}}},
      {"delete_model", Json{{"filename", hostile}}},
      {"download_model", Json{{"id", hostile}}},
      {"set_open_window_shortcut", Json{{"combo", "Ctrl+" + hostile}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Reply reply = call(c.command, c.args);
    ASSERT_EQ(reply.kind, Reply::Kind::refusal) << reply.json.dump().substr(0, 400);
    EXPECT_LE(size_of(reply.json), refusal_bytes) << reply.json.dump().substr(0, 400);
    EXPECT_LE(longest_logged_line(), 1000u);
  }
}

// The pages' own shortcut interface, which the shell hands to the same module.
TEST_F(BoundedRefusals, the_shortcut_interface_quotes_a_bad_chord_in_part) {
  for (const std::string& chord : {hostile, "Ctrl+" + hostile, "Shift+" + hostile + "+Ctrl"}) {
    for (const char* op : {"plugin:global-shortcut|register", "plugin:global-shortcut|unregister"}) {
      SCOPED_TRACE(op);
      std::optional<Reply> got;
      global_shortcut_page_operation(
          app, Invocation{op, Json{{"shortcut", chord}}, "main", Responder([&](Reply r) { got = std::move(r); })});
      ASSERT_TRUE(got);
      ASSERT_EQ(got->kind, Reply::Kind::refusal);
      EXPECT_LE(size_of(got->json), refusal_bytes) << got->json.dump().substr(0, 400);
    }
  }
  EXPECT_LE(longest_logged_line(), 1000u);
}

}  // namespace
}  // namespace zidivar_lib
