// The program's own pages from the embedded asset table, through the real
// scheme handler and the real command dispatcher.
#include "commands/registration.h"
#include "lib/dispatch.h"
#include "lib/runtime.h"
#include "platform/gui/loopback_server.h"
#include "platform/gui/shell_fixture.h"
#include "shell_config/asset_server.h"

namespace zidivar_test {
namespace {

class RealPagesTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    assets = zidivar_lib::shell_config::serve_asset;
    zidivar_lib::commands::register_commands(dispatcher_);
    handlers.dispatch = [this](zidivar_lib::platform::App&, zidivar_lib::Invocation call) {
      return dispatcher_.dispatch_command(std::move(call));
    };
    start_shell();
  }
  zidivar_lib::StateRegistry commands_state_;
  zidivar_lib::Runtime runtime_;
  zidivar_lib::Dispatcher dispatcher_{commands_state_, runtime_};
};

TEST_F(RealPagesTest, every_window_shows_its_own_page_under_the_security_policy) {
  for (const auto& record : app().config().windows) {
    SCOPED_TRACE(record.label);
    EXPECT_EQ(js(record.label, "return location.href;"), "zidivar://localhost/" + record.page);
    EXPECT_EQ(js(record.label, "return document.title;"), record.title);
    const auto headers = js(record.label, R"(
      const r = await fetch(location.href);
      return { type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy') || '' };)");
    EXPECT_EQ(headers["type"].get<std::string>().rfind("text/html", 0), 0u) << headers.dump();
    EXPECT_NE(headers["policy"].get<std::string>().find("script-src 'self'"), std::string::npos) << headers.dump();
  }
}

TEST_F(RealPagesTest, every_window_refuses_inline_scripts_eval_and_other_origins) {
  LoopbackServer server;
  for (const auto& record : app().config().windows) {
    SCOPED_TRACE(record.label);
    const auto refused = js(record.label, R"(
      let evaluated;
      try { eval('1'); evaluated = 'ran'; } catch (e) { evaluated = e.name; }
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = true;';
      document.head.appendChild(inline);
      let fetched;
      try { await fetch(')" + server.origin() + R"(/'); fetched = 'reached'; } catch (e) { fetched = 'refused'; }
      return { evaluated, inline: window.__inline === undefined, fetched };)");
    EXPECT_EQ(refused["evaluated"], "EvalError");
    EXPECT_EQ(refused["inline"], true) << "an inline script ran";
    EXPECT_EQ(refused["fetched"], "refused");
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(RealPagesTest, addresses_are_answered_with_the_page_they_name_or_the_main_page) {
  const auto title_of = [this](const std::string& file) {
    return js("main", "const text = await (await fetch('/" + file + "')).text();"
                      " return new DOMParser().parseFromString(text, 'text/html').title;");
  };
  const auto main_title = title_of("index.html");
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"/", main_title},
      {"/notes", title_of("notes.html")},
      {"/help.html?x#y", title_of("help.html")},
      {"/missing.png", main_title},
      {"/Notes.html", main_title},
  };
  for (const auto& [path, title] : cases) {
    SCOPED_TRACE(path);
    load("main", "zidivar://localhost" + path);
    EXPECT_EQ(js("main", "return document.title;"), title);
    EXPECT_EQ(js("main", "return document.contentType;"), "text/html");
  }
}

TEST_F(RealPagesTest, the_main_page_loads_its_module_and_reaches_a_command_through_the_dispatcher) {
  const auto out = js("main", R"(
    // A module runs only when served with a script type: the import proves it.
    const src = document.querySelector('script[type=module]').getAttribute('src');
    const names = await import('/' + src);
    const type = (await fetch('/' + src)).headers.get('content-type');
    const version = await window.__ZIDIVAR__.core.invoke(names.CMD_GET_APP_VERSION);
    return { type, version };)");
  EXPECT_EQ(out["type"].get<std::string>().rfind("text/javascript", 0), 0u) << out.dump();
  EXPECT_EQ(out["version"], app().config().package.version);
}

}  // namespace
}  // namespace zidivar_test
