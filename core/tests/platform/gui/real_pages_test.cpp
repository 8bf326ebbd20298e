// The program's own pages from the embedded asset table, through the real
// scheme handler and the real command dispatcher.
#include "app/registration.h"
#include "lib/build_identity.h"
#include "lib/dispatch.h"
#include "lib/runtime.h"
#include "platform/gui/loopback_server.h"
#include "platform/gui/shell_fixture.h"
#include "route/pending_route.h"
#include "shell_config/asset_server.h"
#include "transcribe/transcriber.h"
#include "updater/service.h"

namespace zidivar_test {
namespace {

using Json = nlohmann::ordered_json;

// Kept from the first script of every page on: what the page writes to its
// console at warning level and above, uncaught errors, and refused loads.
constexpr const char* console_recorder = R"(
  (() => {
    const lines = [];
    Object.defineProperty(window, '__consoleLines', { value: lines });
    for (const level of ['error', 'warn']) {
      const original = console[level].bind(console);
      console[level] = (...args) => { lines.push(level + ': ' + args.map(String).join(' ')); original(...args); };
    }
    window.addEventListener('error', (e) => lines.push('uncaught: ' + e.message));
    window.addEventListener('unhandledrejection', (e) => lines.push('unhandled: ' + String(e.reason)));
    document.addEventListener('securitypolicyviolation', (e) => lines.push('refused: ' + e.blockedURI));
  })();)";

// The program's own commands answer the pages here from commands_state_, a registry apart from the
// state_ that start_shell hands to the shell. A test that wants to steer a command, as the route
// test does, must change commands_state_. Everything a page asks for while loading has to be
// registered before start_shell, because that call returns only after each window has loaded.
class RealPagesTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // The skip in the base SetUp returns from that function alone. Without this check the set-up
    // would go on and start a shell with no display.
    if (IsSkipped()) return;
    // start_shell falls back to the fixture's test page when assets is empty, so this must be set
    // before it.
    assets = zidivar_lib::shell_config::serve_asset;
    // Every start-up object, so the real commands find the state they read.
    auto feed = zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                        "updates.example.test", "https://example.test/download", 0);
    zidivar_lib::register_startup_state(commands_state_, std::move(*feed));
    // The set-up hook registers the transcriber; here it stays without a model.
    commands_state_.manage<zidivar_lib::transcribe::Transcriber>();
    // A model host with no data folder: the model card lists the built-in model alone.
    commands_state_.manage<zidivar_lib::transcribe::ModelHostState>(
        zidivar_lib::transcribe::ModelHostState{std::make_shared<zidivar_lib::transcribe::ModelHost>()});
    zidivar_lib::commands::register_commands(dispatcher_);
    stand_in_for_neighbours();
    // The lambda keeps a pointer to this fixture. That holds because TearDown destroys the shell
    // before the dispatcher and its registry go. It must be assigned before start_shell, which
    // passes the handlers on.
    handlers.dispatch = [this](zidivar_lib::platform::App&, zidivar_lib::Invocation call) {
      return dispatcher_.dispatch_command(std::move(call));
    };
    start_shell();
  }

  // Answers for the reads of other subsystems that the frame's pages make,
  // where those subsystems do not register their own yet.
  void stand_in_for_neighbours() {
    // A command registered earlier wins, and the value given here is then unused. The shortcut has
    // three keys, the number of keycaps settle_main waits for.
    if (!dispatcher_.registered("get_settings"))
      dispatcher_.add<"get_settings">([] { return Json{{"shortcut", "CmdOrCtrl+Shift+U"}, {"update_auto_check", true}}; });
    // 5,400,000 ms is 90 minutes saved. The main page test expects 0 words rather than 1234, so it
    // holds only while a registered get_stats answers in place of this one.
    if (!dispatcher_.registered("get_stats"))
      dispatcher_.add<"get_stats">([] {
        return Json{{"enabled", true}, {"total_words", 1234}, {"time_saved_ms", 5'400'000}, {"dictation_wpm", 131.6}};
      });
    // One ordinary entry and, 100 seconds later, one error entry with empty text.
    if (!dispatcher_.registered("get_history"))
      dispatcher_.add<"get_history">([] {
        return Json::array({Json{{"type", "transcription"}, {"text", "Remember to water the plants"},
                                 {"timestamp_ms", 1'700'000'000'000}},
                            Json{{"type", "error"}, {"text", ""}, {"timestamp_ms", 1'700'000'100'000}}});
      });
    if (!dispatcher_.registered("list_model_catalog")) dispatcher_.add<"list_model_catalog">([] { return Json::array(); });
    if (!dispatcher_.registered("get_preview_model_state"))
      dispatcher_.add<"get_preview_model_state">(
          [] { return Json{{"offered", true}, {"installed", false}, {"downloading", false}}; });
    // The return type is spelled out because a lambda returning std::nullopt alone would have the
    // type std::nullopt_t, not an optional string.
    if (!dispatcher_.registered("model_download_in_progress"))
      dispatcher_.add<"model_download_in_progress">([]() -> std::optional<std::string> { return std::nullopt; });
    if (!dispatcher_.registered("get_update_state"))
      dispatcher_.add<"get_update_state">([] { return Json{{"state", "idle"}, {"kept_version", nullptr}}; });
  }

  // Reloads the main page with the console recorder in place from its start.
  void reload_main_recording_console() {
    WebKitWebView* main = view("main");
    // The script stays with the view's content manager and runs again on each later load, so it is
    // added once per test. A second copy would throw in every page, since __consoleLines is
    // defined as a fixed property and cannot be redefined with another array.
    if (!recording_) {
      auto* manager = webkit_web_view_get_user_content_manager(main);
      // A user script is put in by the engine, not by the page's markup, so it runs although the
      // pages' policy refuses inline scripts. Document start places it ahead of the page's own
      // scripts, so their earliest messages are caught too.
      WebKitUserScript* script = webkit_user_script_new(console_recorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      // The manager holds its own reference, so the one from the constructor is given up here.
      webkit_user_script_unref(script);
      recording_ = true;
    }
    // Each load gets a new window object and so an empty list. A check of the console after two
    // reloads covers the second page only.
    load("main", "zidivar://localhost/index.html");
    settle_main();
  }

  // The frame's scripts have run and their first answers are painted.
  void settle_main() {
    ASSERT_TRUE(pump_until([&] { return js("main", "return document.getElementById('app-version-badge').textContent;") != ""; }));
    ASSERT_TRUE(pump_until([&] {
      return js("main", "return document.querySelectorAll('#home-keys .keycap').length;") == 3;
    }));
  }

  // Gives null when the recorder is not in the page. Comparing with an empty array therefore
  // proves two things: the recorder ran, and it caught nothing.
  Json console_lines() { return js("main", "return window.__consoleLines || null;"); }

  zidivar_lib::StateRegistry commands_state_;
  zidivar_lib::Runtime runtime_;
  // Built from the two members above, so it must stay declared after them: members are initialised
  // in the order of their declaration.
  zidivar_lib::Dispatcher dispatcher_{commands_state_, runtime_};
  bool recording_ = false;
};

TEST_F(RealPagesTest, every_window_shows_its_own_page_under_the_security_policy) {
  for (const auto& record : app().config().windows) {
    SCOPED_TRACE(record.label);
    EXPECT_EQ(js(record.label, "return location.href;"), "zidivar://localhost/" + record.page);
    // The main window's page names itself after its control surface and the
    // pill's page after the overlay; the window's own title stays the product's.
    const std::string page_title = record.label == "main"      ? std::string("ZidiVar — Settings")
                                   : record.label == "overlay" ? std::string("ZidiVar Overlay")
                                                               : record.title;
    EXPECT_EQ(js(record.label, "return document.title;"), page_title);
    // A script cannot read the headers of the navigation that loaded it, so the page fetches its
    // own address again. A missing policy becomes an empty string, which fails the search below
    // instead of throwing on a null.
    const auto headers = js(record.label, R"(
      const r = await fetch(location.href);
      return { type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy') || '' };)");
    // rfind with position 0 tests for a prefix, so "text/html; charset=utf-8" passes as well.
    EXPECT_EQ(headers["type"].get<std::string>().rfind("text/html", 0), 0u) << headers.dump();
    EXPECT_NE(headers["policy"].get<std::string>().find("script-src 'self'"), std::string::npos) << headers.dump();
  }
}

// Each window tries three things its policy must stop: eval, an inline script element and a fetch
// to another origin. The results come back as plain values, so a refusal is an expected answer and
// not a script error, which js would report as a failure.
TEST_F(RealPagesTest, every_window_refuses_inline_scripts_eval_and_other_origins) {
  LoopbackServer server;
  for (const auto& record : app().config().windows) {
    SCOPED_TRACE(record.label);
    // An inline script that is allowed runs during appendChild, so window.__inline is already
    // decided when it is read at the end. The fetch target is joined in from C++ because the
    // loopback server's origin is known only at run time.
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
  // The count separates a load refused beforehand from one whose answer was merely withheld. A
  // cross-origin fetch also rejects when the reply lacks permission headers, but by then the
  // server would have seen the request.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(RealPagesTest, addresses_are_answered_with_the_page_they_name_or_the_main_page) {
  // DOMParser reads the title from the markup without running the page's scripts, so this is the
  // title as served. The fetch runs inside the main window, relative to its origin.
  const auto title_of = [this](const std::string& file) {
    return js("main", "const text = await (await fetch('/" + file + "')).text();"
                      " return new DOMParser().parseFromString(text, 'text/html').title;");
  };
  // The expected titles are all collected before the loop, which navigates the main window away
  // from the page that fetches them.
  const auto main_title = title_of("index.html");
  // The cases in turn: the bare root, a name without its extension, a query and fragment that are
  // ignored, a file that does not exist, and a name that differs only in case. The last two get
  // the main page, so lookup is case-sensitive and a miss is not an error page.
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
    // For /missing.png this shows that the type follows the page actually sent, not the extension
    // asked for.
    EXPECT_EQ(js("main", "return document.contentType;"), "text/html");
  }
}

TEST_F(RealPagesTest, the_main_page_loads_its_module_and_reaches_a_command_through_the_dispatcher) {
  // The src attribute is relative, hence the slash put before it. A missing script element or a
  // failed import throws, and js turns that into a test failure. The command's name comes from the
  // page's own ipc.js, so the test follows that module's constant instead of repeating the string.
  const auto out = js("main", R"(
    // A module runs only when served with a script type: the import proves it.
    const src = document.querySelector('script[type=module][src="dist/main.js"]').getAttribute('src');
    await import('/' + src);
    const names = await import('/dist/ipc.js');
    const type = (await fetch('/' + src)).headers.get('content-type');
    const version = await window.__ZIDIVAR__.core.invoke(names.CMD_GET_APP_VERSION);
    return { type, version };)");
  EXPECT_EQ(out["type"].get<std::string>().rfind("text/javascript", 0), 0u) << out.dump();
  EXPECT_EQ(out["version"], app().config().package.version);
}

TEST_F(RealPagesTest, the_main_window_loads_with_its_fonts_styles_and_answers_and_no_console_error) {
  reload_main_recording_console();
  // Checked before the script below, so that only what the page did by itself while loading
  // counts.
  EXPECT_EQ(console_lines(), Json::array());
  // Browsers fetch a font face when text first needs it, so each one is loaded explicitly before
  // it is checked. For the Devanagari sample, load returns the list of matching faces, and its
  // length of 1 means one face covers the text.
  const auto page = js("main", R"(
    await document.fonts.ready;
    const faces = ['700 16px Sora', '400 16px "DM Sans"', '500 16px "DM Sans"', '600 16px "DM Sans"',
                   '400 16px "JetBrains Mono"'];
    const loaded = [];
    for (const face of faces) { await document.fonts.load(face, 'Az'); loaded.push(document.fonts.check(face, 'Az')); }
    const deva = await document.fonts.load('400 16px "Noto Serif Devanagari"', 'नमस्ते');
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      loaded, deva: deva.length,
      body: style('body').fontFamily,
      greeting: style('#home-greeting').fontFamily,
      keycap: style('#home-keys .keycap').fontFamily,
      sidebar: style('#app-sidebar').width,
      badge: document.getElementById('app-version-badge').textContent,
      about: ['app-version', 'app-build'].map((id) => document.getElementById(id).textContent),
      channelHidden: document.getElementById('app-channel').hidden,
      keys: Array.from(document.querySelectorAll('#home-keys .keycap')).map((k) => k.textContent),
      words: document.getElementById('home-stat-words').textContent,
      saved: document.getElementById('home-stat-saved').textContent,
      stats: document.getElementById('home-stats').hidden,
      recent: Array.from(document.querySelectorAll('#home-recent .home-recent-text')).map((e) => e.textContent),
    };)");
  EXPECT_EQ(page["loaded"], Json({true, true, true, true, true})) << page.dump();
  EXPECT_EQ(page["deva"], 1) << "the Devanagari face did not load";
  // The computed value is the whole fallback list, so only its start is compared. Names with a
  // space keep their quotes, as "DM Sans" does, while Sora has none.
  EXPECT_EQ(page["body"].get<std::string>().rfind("\"DM Sans\"", 0), 0u) << page.dump();
  EXPECT_EQ(page["greeting"].get<std::string>().rfind("Sora", 0), 0u) << page.dump();
  EXPECT_EQ(page["keycap"].get<std::string>().rfind("\"JetBrains Mono\"", 0), 0u) << page.dump();
  EXPECT_EQ(page["sidebar"], "240px");
  EXPECT_EQ(page["badge"], "v" + app().config().package.version);
  EXPECT_EQ(page["about"], Json({"v" + app().config().package.version, zidivar_lib::get_build_id()}));
  EXPECT_EQ(page["channelHidden"], true) << "the stable channel is not worth a word";
  // On this platform CmdOrCtrl is painted as Ctrl, so "CmdOrCtrl+Shift+U" becomes these three
  // caps.
  EXPECT_EQ(page["keys"], Json({"Ctrl", "Shift", "U"}));
  // Painted from the real statistics and history, both empty in a fresh
  // registry; the figures' wording has its own tables in the web tests.
  EXPECT_EQ(page["words"], "0");
  // With nothing saved yet the figure is a dash, not a zero.
  EXPECT_EQ(page["saved"], "\u2014");
  EXPECT_EQ(page["stats"], true);
  EXPECT_EQ(page["recent"], Json::array());
}

TEST_F(RealPagesTest, every_sidebar_link_shows_its_page_and_only_that_page) {
  // All the clicks happen in one script with no waiting, so a page must be switched within the
  // click itself. Visibility is read from the computed display, which holds whichever class or
  // attribute hides a page. The count called others includes the clicked link, so 1 means no other
  // link is marked.
  const auto shown = js("main", R"(
    const out = {};
    for (const link of document.querySelectorAll('.sidebar-link')) {
      link.click();
      const id = link.dataset.targetTab;
      const visible = Array.from(document.querySelectorAll('.tab-page'))
          .filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.id);
      out[id] = { visible, current: link.getAttribute('aria-current'),
                  others: document.querySelectorAll('.sidebar-link[aria-current]').length };
    }
    return out;)");
  const std::vector<std::string> pages = {"home", "rorover", "transforms", "dictionary", "snippets", "history",
                                          "stats", "general", "what-leaves", "ai", "about"};
  // An equal count together with a check of each name rules out an extra link. Results are keyed
  // by target, so two links to one page would count once.
  ASSERT_EQ(shown.size(), pages.size()) << shown.dump();
  for (const auto& page : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(shown[page]["visible"], Json({page + "-page"}));
    EXPECT_EQ(shown[page]["current"], "page");
    EXPECT_EQ(shown[page]["others"], 1);
  }
}

// Layout in the real engine: what the sidebar clips and what the help popover
// scrolls must leave every link, ring and the guide's entry in view.
TEST_F(RealPagesTest, the_sidebar_fits_its_links_and_rings_and_the_help_popover_keeps_its_guide_entry_in_view) {
  // Each link is clicked before it is measured, so its box is that of the selected state. With the
  // list's left edge at 0, a link must start at 3 or further right to leave room for its ring. The
  // value scrolls is not asserted; it appears in the dump when the guide check fails.
  const auto fit = js("main", R"(
    const nav = document.querySelector('.sidebar-nav');
    const clip = nav.getBoundingClientRect();
    const ring = 3;  // the keyboard focus ring drawn round a link
    const outside = [];
    for (const link of document.querySelectorAll('.sidebar-link')) {
      link.click();
      const r = link.getBoundingClientRect();
      if (r.left - ring < clip.left || r.right + ring > clip.right) outside.push(link.dataset.targetTab);
    }
    const sideways = nav.scrollWidth > nav.clientWidth;
    document.querySelector('.sidebar-link[data-target-tab="home"]').click();
    const trigger = document.getElementById('help-trigger');
    trigger.click();
    const popover = document.getElementById('help-popover');
    const scrolls = popover.scrollHeight > popover.clientHeight;
    const guide = document.getElementById('help-open-guide').getBoundingClientRect();
    const box = popover.getBoundingClientRect();
    const guideShown = guide.top >= box.top && guide.bottom <= box.bottom;
    trigger.click();
    return { outside, sideways, scrolls, guideShown };)");
  EXPECT_EQ(fit["outside"], Json::array()) << "links whose box or ring the list cuts off";
  EXPECT_EQ(fit["sideways"], false) << "the sidebar scrolls sideways";
  EXPECT_EQ(fit["guideShown"], true) << fit.dump();
}

TEST_F(RealPagesTest, a_route_queued_before_load_is_followed_once_and_a_navigate_poke_follows_the_next) {
  auto& pending = commands_state_.state<zidivar_lib::route::PendingRoute>();
  // The part before the # picks the page, here about-page, and the part after it names the element
  // that gets the focus. Set before the reload, so the page finds it while starting.
  pending.set(std::string("about#about-section"));
  reload_main_recording_console();
  ASSERT_TRUE(pump_until([&] { return js("main", "return document.querySelector('.tab-page.active').id;") == "about-page"; }));
  EXPECT_EQ(js("main", "return document.activeElement.id;"), "about-section");
  // The page has taken the route, not just read it. A later reload would otherwise jump to the
  // same place again.
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_EQ(js("main", R"(
    const invoke = window.__ZIDIVAR__.core.invoke;
    return [await invoke('take_pending_route'), await invoke('take_pending_route')];)"),
            Json({nullptr, nullptr}));

  // One route, two collectors: whichever asks first takes it, the other gets null.
  pending.set(std::string("history"));
  // Promise.all keeps the order of its arguments whatever finishes first, so this also expects the
  // first call made to be the one that gets the route.
  EXPECT_EQ(js("main", R"(
    const invoke = window.__ZIDIVAR__.core.invoke;
    return await Promise.all([invoke('take_pending_route'), invoke('take_pending_route')]);)"),
            Json({"history", nullptr}));

  pending.set(std::string("what-leaves"));
  // The event carries no route, only null. The page must ask for the pending route itself, so the
  // route has to be set before the event is sent.
  ASSERT_TRUE(app().emit("zidivar://navigate", nullptr));
  ASSERT_TRUE(pump_until([&] {
    return js("main", "return document.querySelector('.tab-page.active').id;") == "what-leaves-page";
  }));
  // The page painted from the core: hosts from get_network_hosts, statuses
  // from the stand-ins and the live-caption model's state (not offered while
  // its manifest is pending, and the catalog is empty: nothing to download).
  ASSERT_TRUE(pump_until([&] {
    return js("main", "return document.querySelector('[data-wl-host=model]').textContent;") == "models.zidivar.app";
  }));
  EXPECT_EQ(js("main", "return document.querySelector('[data-wl-chip=model-download]').textContent;"),
            "Nothing to download");
  EXPECT_EQ(js("main", "return document.querySelector('[data-wl-chip=update-check]').textContent;"), "On at launch");
  EXPECT_EQ(console_lines(), Json::array());
}

TEST_F(RealPagesTest, a_refused_command_logs_a_fixed_line_and_never_its_refusal_text) {
  reload_main_recording_console();
  // The shell has no help window to show here, so open_help refuses.
  js("main", R"(
    document.getElementById('help-trigger').click();
    document.querySelector('.help-entry[data-help-topic=microphone]').click();)");
  // The refusal comes back asynchronously, so the line is awaited. More than one line would never
  // equal 1 and would run into the time limit.
  ASSERT_TRUE(pump_until([&] { return console_lines().size() == 1; }));
  EXPECT_EQ(console_lines(), Json({"error: [help-menu] could not open help"}));
  EXPECT_EQ(js("main", "return document.getElementById('help-popover').hidden;"), true);

  // The same command is called directly to show that the refusal does carry a text. Without this,
  // the search below could pass simply because there was no such text to leak.
  const auto refusal = js("main", R"(
    try { await window.__ZIDIVAR__.core.invoke('open_help', { topic: 'microphone' }); return null; }
    catch (e) { return String(e); })");
  EXPECT_EQ(refusal, "the help window is not available");
  for (const auto& line : console_lines()) EXPECT_EQ(line.get<std::string>().find("not available"), std::string::npos);
}

TEST_F(RealPagesTest, the_theme_choice_survives_a_reload_and_system_follows_the_desktop) {
  GtkSettings* settings = gtk_settings_get_default();
  // GtkSettings is one object for the whole process, so the starting value is set here and not
  // taken from whatever ran before.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  reload_main_recording_console();
  EXPECT_EQ(js("main", "return document.documentElement.dataset.theme;"), "light");
  js("main", "document.querySelector('[data-theme-choice=dark]').click();");
  EXPECT_EQ(js("main", "return [document.documentElement.dataset.theme, localStorage.getItem('zemo-theme')];"),
            Json({"dark", "dark"}));

  // The new page has only localStorage to learn the choice from, and the desktop is still light,
  // so a dark result must come from the stored value.
  reload_main_recording_console();
  EXPECT_EQ(js("main", R"(
    return [document.documentElement.dataset.theme,
            document.querySelector('[data-theme-choice=dark]').getAttribute('aria-checked'),
            document.querySelector('[data-theme-choice=system]').getAttribute('aria-checked')];)"),
            Json({"dark", "true", "false"}));

  // Under System the page follows the desktop's light/dark choice live.
  js("main", "document.querySelector('[data-theme-choice=system]').click();");
  EXPECT_EQ(js("main", "return document.documentElement.dataset.theme;"), "light");
  // The change reaches the page through the main loop, so the result has to be pumped for and
  // cannot be read at once.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_TRUE(pump_until([&] { return js("main", "return document.documentElement.dataset.theme;") == "dark"; }))
      << "the page did not follow the desktop to dark";
  // Also puts the process-wide setting back to light for the tests that follow.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_TRUE(pump_until([&] { return js("main", "return document.documentElement.dataset.theme;") == "light"; }));
  // The stored choice outlives the page, so it is removed here.
  js("main", "localStorage.removeItem('zemo-theme');");
  EXPECT_EQ(console_lines(), Json::array());
}

}  // namespace
}  // namespace zidivar_test
