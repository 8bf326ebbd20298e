// The pages under our own scheme: served as the asset server answers, with its
// headers, under its security policy, and never taken to another origin.
#include "platform/gui/loopback_server.h"
#include "platform/log_capture.h"
#include "platform/gui/shell_fixture.h"
#include "platform/gui/test_pages.h"

namespace zidivar_test {
namespace {

// Each test starts the shell and judges it from inside a page: js() runs a script body in the
// window with the given label and hands its result back as JSON. Evidence gathered at load time
// waits in window.__probe, while window.__inline must stay undefined. The last test also looks
// from outside, at the shell's log, the web view's address and a loopback server's request count.
TEST_F(ShellFixture, every_page_runs_its_scripts_with_the_interface_and_refuses_inline_scripts_and_eval) {
  start_shell();
  for (const std::string label : {"main", "help", "notes", "overlay", "failure"}) {
    SCOPED_TRACE(label);
    const auto probe = js(label, "return window.__probe;");
    // The checks below index into probe, so a missing one ends the whole test, remaining labels
    // included.
    ASSERT_TRUE(probe.is_object()) << "the page's script file did not run";
    EXPECT_TRUE(probe["shell"].get<bool>()) << "the interface was not there for the page's first script";
    EXPECT_EQ(probe["plugins"], nlohmann::json({"dialog", "globalShortcut", "opener", "updater"}));
    EXPECT_EQ(probe["eval"], "EvalError");
    EXPECT_EQ(js(label, "return window.__inline === undefined;"), true) << "an inline script ran";
    // A custom property's computed value can keep whitespace from its declaration, hence the
    // trim().
    EXPECT_EQ(js(label, "return getComputedStyle(document.documentElement).getPropertyValue('--probe').trim();"),
              "7px")
        << "the style sheet did not apply";
    EXPECT_EQ(js(label, "return window.__ZIDIVAR__.window.getCurrentWindow().label;"), label);
  }
}

TEST_F(ShellFixture, the_scheme_handler_passes_the_servers_headers_through) {
  start_shell();
  const auto script = js("main", R"(
    const r = await fetch('/dist/probe.js');
    const page = await fetch('/help.html');
    return { status: r.status, type: r.headers.get('content-type'), page_type: page.headers.get('content-type'),
             policy: page.headers.get('content-security-policy'), script_policy: r.headers.get('content-security-policy') };)");
  EXPECT_EQ(script["status"], 200);
  EXPECT_EQ(script["type"], "text/javascript");
  EXPECT_EQ(script["page_type"], "text/html");
  EXPECT_EQ(script["policy"], test_policy());
  // get() gives null for an absent header, so this holds only if the script came without a policy.
  EXPECT_EQ(script["script_policy"], nullptr);
}

TEST_F(ShellFixture, addresses_are_served_as_the_asset_server_answers) {
  start_shell();
  // An unknown path such as /missing.png, or one in the wrong case, gets the index page as HTML,
  // not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "index"}, {"/notes", "notes"}, {"/help.html?x#y", "help"}, {"/missing.png", "index"},
      {"/Notes.html", "index"},
  };
  for (const auto& [path, page] : cases) {
    SCOPED_TRACE(path);
    load("main", "zidivar://localhost" + path);
    EXPECT_EQ(js("main", "return document.body.dataset.page;"), page);
    EXPECT_EQ(js("main", "return document.contentType;"), "text/html");
    // An undefined __inline alone would also fit a page without inline scripts; the recorded
    // violation shows that the policy blocked something.
    EXPECT_EQ(js("main", "return window.__inline === undefined && window.__probe.violations.includes('script-src');"),
              true)
        << "the page was not under its security policy";
  }
}

TEST_F(ShellFixture, no_page_reaches_or_goes_to_another_origin) {
  ASSERT_TRUE(LogCapture::active());
  LoopbackServer server;
  start_shell();
  const auto fetched = js("main", "try { await fetch('" + server.origin() + "/'); return 'reached'; }"
                                  " catch (e) { return 'refused'; }");
  EXPECT_EQ(fetched, "refused");
  EXPECT_EQ(js("main", "return window.open('" + server.origin() + "/') === null;"), true);
  // Assigning href only starts the navigation, so its outcome has to be awaited before the address
  // is checked.
  js("main", "location.href = '" + server.origin() + "/'; return null;");
  // The shell says so when it turns the navigation down.
  EXPECT_TRUE(pump_until([] { return LogCapture::contains("refused to take the main window away"); }))
      << "the navigation was never decided";
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view("main"))), "zidivar://localhost/index.html");
  // A cross-origin fetch can also reject after its request was sent; only a zero count shows that
  // nothing left the page.
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace zidivar_test
