// The contract between the pages and the core, through the real bridge: every
// call answered once, refusals with their sentence, events intact, and each
// window held to its own grants.
#include <malloc.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/gui/shell_fixture.h"
#include "platform/log_capture.h"

namespace zidivar_test {
namespace {

using nlohmann::json;
using zidivar_lib::Invocation;
using zidivar_lib::Bytes;

class BridgeTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    handlers.dispatch = [this](zidivar_lib::platform::App&, Invocation call) {
      {
        std::lock_guard guard(mutex_);
        calls_.push_back(call.command + "@" + call.window_label);
      }
      return handle(std::move(call));
    };
    start_shell();
  }
  void TearDown() override {
    for (auto& worker : workers_) worker.join();
    ShellFixture::TearDown();
  }
  // The token the window's own interface sends, for a test that posts by hand, as JSON text.
  std::string token_of(const std::string& label) {
    for (const auto& window : app().windows)
      if (window->label() == label) return json(window->bridge_token()).dump();
    return "null";
  }

  bool handle(Invocation call) {
    if (call.command == "echo") {
      call.responder.resolve({{"echo", std::get<nlohmann::ordered_json>(call.body)}, {"from", call.window_label}});
      return true;
    }
    if (call.command == "late") {
      // Answered from a worker thread well after the page asked: the delay is what is tested.
      workers_.emplace_back([responder = call.responder]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        responder.resolve("late answer");
      });
      return true;
    }
    if (call.command == "refuse") {
      call.responder.reject("That did not work. Nothing was changed.");
      return true;
    }
    if (call.command == "refuse_object") {
      call.responder.reject({{"code", "busy"}, {"message", "An update step is already running."}});
      return true;
    }
    if (call.command == "bytes") {
      call.responder.resolve_bytes({0, 1, 2, 255});
      return true;
    }
    if (call.command == "no_bytes") {
      call.responder.resolve_bytes({});
      return true;
    }
    if (call.command == "many_bytes") {
      // A clip-sized reply, from a worker thread as the blocking pool gives it.
      workers_.emplace_back([responder = call.responder]() mutable {
        Bytes bytes(24u << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
        responder.resolve_bytes(std::move(bytes));
      });
      return true;
    }
    if (call.command == "huge") {
      call.responder.resolve(std::string(34'000'000, 'x'));
      return true;
    }
    if (call.command == "large" || call.command == "large_refusal") {
      // Above what goes back inline, from a worker thread; awkward text kept whole.
      workers_.emplace_back([responder = call.responder, refuse = call.command == "large_refusal"]() mutable {
        std::string text;
        while (text.size() < (3u << 20)) text += "quote \" back \\ 😀 \u2028 ";
        if (refuse) {
          responder.reject(text);
        } else {
          responder.resolve({{"text", text}});
        }
      });
      return true;
    }
    if (call.command == "held") {
      std::lock_guard guard(mutex_);
      held_.push_back(call.responder);
      return true;
    }
    return false;
  }

  // Answers every held call from a worker thread, as a late task would.
  void answer_held() {
    std::vector<zidivar_lib::Responder> held;
    {
      std::lock_guard guard(mutex_);
      held.swap(held_);
    }
    std::thread([held]() mutable {
      for (auto& responder : held) responder.resolve("too late");
    }).join();
  }

  std::vector<std::string> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread> workers_;
  std::vector<zidivar_lib::Responder> held_;
};

TEST_F(BridgeTest, commands_are_answered_once_with_their_reply_or_refusal) {
  const auto out = js("main", "const token = " + token_of("main") + ";" + R"(
    const invoke = window.__ZIDIVAR__.core.invoke;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const bytes = await invoke('bytes');
    return {
      quick: await settle(invoke('echo', { text: 'hi', n: 2 })),
      late: await settle(invoke('late')),
      refused: await settle(invoke('refuse')),
      object: await settle(invoke('refuse_object')),
      unknown: await settle(invoke('no_such_command')),
      bytes: Array.from(new Uint8Array(bytes)),
      none: (await invoke('no_bytes')).byteLength,
      // A held reply is handed out once, and only under the path the reply named.
      once: await window.webkit.messageHandlers.zidivar.postMessage(JSON.stringify({ cmd: 'bytes', args: {}, token }))
          .then(async (reply) => {
            const path = JSON.parse(reply).fetch;
            const ok = (p) => fetch(p).then((r) => r.ok, () => false);
            return { first: await ok(path), again: await ok(path), guessed: await ok('/.reply/0123456789abcdef') };
          }),
      many: await invoke('many_bytes').then((buffer) => {
        const b = new Uint8Array(buffer);
        let wrong = 0;
        for (let i = 0; i < b.length; i++) if (b[i] !== ((i * 7 + (i >>> 16)) & 255)) wrong++;
        return { length: b.length, wrong };
      }),
    };)");
  EXPECT_EQ(out["quick"], json({{"value", {{"echo", {{"text", "hi"}, {"n", 2}}}, {"from", "main"}}}}));
  EXPECT_EQ(out["late"], json({{"value", "late answer"}}));
  EXPECT_EQ(out["refused"], json({{"error", "That did not work. Nothing was changed."}}));
  EXPECT_EQ(out["object"], json({{"error", {{"code", "busy"}, {"message", "An update step is already running."}}}}));
  EXPECT_EQ(out["unknown"], json({{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(out["bytes"], json({0, 1, 2, 255}));
  EXPECT_EQ(out["none"], 0);
  EXPECT_EQ(out["once"], json({{"first", true}, {"again", false}, {"guessed", false}}));
  EXPECT_EQ(out["many"], json({{"length", 24 << 20}, {"wrong", 0}}));
}

TEST_F(BridgeTest, a_message_too_deep_or_too_large_is_refused_unread_and_the_page_carries_on) {
  const auto out = js("main", "const token = " + token_of("main") + ";" + R"(
    const post = (text) => window.webkit.messageHandlers.zidivar.postMessage(text)
        .then((reply) => JSON.parse(reply), (error) => ({ thrown: String(error) }));
    const pad = (n) => 'x'.repeat(n);
    return {
      deep: await post('{"cmd":"echo","token":' + JSON.stringify(token) + ',"args":' + '['.repeat(100000) +
                       ']'.repeat(100000) + ',"x":1}'),
      large: await post(JSON.stringify({ cmd: 'echo', token, args: { pad: pad(1100000) } })),
      allowed_more: await post(JSON.stringify({ cmd: 'save_note', token, args: { pad: pad(2000000) } })),
      over_every_cap: await post(JSON.stringify({ cmd: 'save_note', token, args: { pad: pad(17000000) } })),
      twice: await post('{"cmd":"echo","token":' + JSON.stringify(token) + ',"cmd":"save_note"}'),
      after: await window.__ZIDIVAR__.core.invoke('echo', { text: 'still here' }),
    };)");
  const json refused = {{"ok", false}, {"error", "the shell could not read this call"}};
  EXPECT_EQ(out["deep"], refused);
  EXPECT_EQ(out["large"], refused);
  // A command whose row allows more gets through to the dispatcher, which does not know it here.
  EXPECT_EQ(out["allowed_more"], json({{"ok", false}, {"error", "Command save_note not found"}}));
  EXPECT_EQ(out["over_every_cap"], refused);
  // A key given twice is no call: which of the two would run?
  EXPECT_EQ(out["twice"], refused);
  EXPECT_EQ(out["after"], json({{"echo", {{"text", "still here"}}}, {"from", "main"}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"save_note@main", "echo@main"}));
}

TEST_F(BridgeTest, a_reply_too_large_is_refused_with_its_sentence_and_a_large_one_arrives_whole) {
  const std::string settle = R"(
    const invoke = window.__ZIDIVAR__.core.invoke;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const expected = 'quote " back \\ 😀 \u2028 ';
    const whole = (text) => typeof text === 'string' && text.length > 2500000 && text.split(expected).every((p) => p === '');
  )";
  const auto huge = js("main", settle + "return await Promise.all([settle(invoke('huge')), settle(invoke('huge'))]);");
  const json refused = {{"error", zidivar_lib::platform::reply_too_large_text(34'000'022)}};
  EXPECT_EQ(huge, json({refused, refused}));
  EXPECT_EQ(js("main", settle + "return whole((await invoke('large')).text);"), true);
  EXPECT_EQ(js("main", settle + "return whole((await settle(invoke('large_refusal'))).error);"), true);
  EXPECT_EQ(js("main", "return await window.__ZIDIVAR__.core.invoke('echo', { text: 'still here' });"),
            json({{"echo", {{"text", "still here"}}}, {"from", "main"}}));
}

TEST_F(BridgeTest, a_reply_after_its_page_was_reloaded_or_its_window_closed_is_dropped) {
  ASSERT_TRUE(LogCapture::active());
  LogCapture::clear();
  const auto count = [&](const std::string& call) {
    const auto made = calls();
    return std::count(made.begin(), made.end(), call);
  };
  const auto ask_held = [&](const std::string& label) {
    js(label, R"(
      window.__late = [];
      window.__ZIDIVAR__.core.invoke('held').then((v) => window.__late.push(v), (e) => window.__late.push(e));
      return null;)");
  };
  ask_held("main");
  ASSERT_TRUE(pump_until([&] { return count("held@main") == 1; }));
  load("main", "zidivar://localhost/index.html");
  js("main", "window.__late = []; return null;");
  answer_held();

  ask_held("notes");
  ASSERT_TRUE(pump_until([&] { return count("held@notes") == 1; }));
  gtk_widget_destroy(GTK_WIDGET(app().find("notes")->gtk_window()));
  ASSERT_TRUE(pump_until([&] { return app().find("notes") == nullptr; }));
  answer_held();

  // A call of the page on screen now is answered into that page, and only it.
  ask_held("main");
  ASSERT_TRUE(pump_until([&] { return count("held@main") == 2; }));
  answer_held();
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__late.length;") == 1; }));
  EXPECT_EQ(js("main", "return window.__late;"), json({"too late"}));
  const auto lines = LogCapture::taken();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("dropped a reply whose page") != std::string::npos; }),
            2);
  EXPECT_EQ(js("main", "return await window.__ZIDIVAR__.core.invoke('echo', {});")["from"], "main");
}

// A call still unanswered when the shell is destroyed (the program ending
// while a worker is busy) is settled by its window while the view exists, and
// the answer the worker gives afterwards reaches nothing and touches nothing.
TEST_F(BridgeTest, a_reply_held_across_the_shells_teardown_is_settled_and_its_late_answer_reaches_nothing) {
  ASSERT_TRUE(LogCapture::active());
  const auto dropped = [] {
    const auto lines = LogCapture::taken();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("dropped a reply whose page") != std::string::npos; });
  };
  for (const std::string label : {"main", "notes", "main"})
    js(label, "window.__ZIDIVAR__.core.invoke('held').then(() => {}, () => {}); return null;");
  ASSERT_TRUE(pump_until([&] {
    const auto made = calls();
    return std::count(made.begin(), made.end(), "held@main") == 2 &&
           std::count(made.begin(), made.end(), "held@notes") == 1;
  }));
  LogCapture::clear();
  end_shell();
  EXPECT_EQ(dropped(), 3);
  answer_held();
  // Whatever the late answers posted has run once the marker behind them has.
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(dropped(), 3);
}

// Only the page in the window's top frame is answered: a frame inside it, of
// its own origin, reaches the same message handler but not the interface's
// token, and a call it posts, or one with a guessed token, runs nothing.
TEST_F(BridgeTest, a_frame_inside_the_page_is_not_answered) {
  const auto out = js("main", R"(
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => { frame.onload = resolve; });
    frame.src = location.href;
    document.body.append(frame);
    await loaded;
    const child = frame.contentWindow;
    const channel = child.webkit && child.webkit.messageHandlers && child.webkit.messageHandlers.zidivar;
    const post = (message) => channel.postMessage(JSON.stringify(message))
        .then((reply) => JSON.parse(reply), (error) => ({ thrown: String(error) }));
    const result = {
      channel: !!channel,
      interface: child.__ZIDIVAR__ !== undefined,
      bare: channel ? await post({ cmd: 'echo', args: { from: 'child' } }) : null,
      guessed: channel ? await post({ cmd: 'echo', args: { from: 'child' }, token: '0'.repeat(32) }) : null,
      top: await window.__ZIDIVAR__.core.invoke('echo', { from: 'top' }),
    };
    frame.remove();
    return result;)");
  const json refused = {{"ok", false}, {"error", "the shell could not read this call"}};
  EXPECT_EQ(out["interface"], false);
  // The frame does reach the handler: only the token keeps it out.
  ASSERT_EQ(out["channel"], true);
  EXPECT_EQ(out["bare"], refused);
  EXPECT_EQ(out["guessed"], refused);
  EXPECT_EQ(out["top"], json({{"echo", {{"from", "top"}}}, {"from", "main"}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"echo@main"}));
}

// Event names are bounded like any value a page sends, and the help page,
// which calls no command, sends no event into another window either.
TEST_F(BridgeTest, an_overlong_event_name_and_the_help_windows_events_are_refused) {
  const auto out = js("help", R"(
    const core = window.__ZIDIVAR__.core;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      long: await settle(core.invoke('plugin:event|listen', { event: 'x'.repeat(100000), id: 1 })),
      listen: await settle(core.invoke('plugin:event|listen', { event: 'zidivar://state', id: 2 })),
      emit_to: await settle(core.invoke('plugin:event|emit_to', { target: 'main', event: 'zidivar://state', payload: {} })),
      emit: await settle(core.invoke('plugin:event|emit', { event: 'zidivar://state', payload: {} })),
    };)");
  EXPECT_EQ(out["long"],
            json({{"error", "invalid args `event` for command `plugin:event|listen`: the event's name is too long"}}));
  EXPECT_EQ(out["listen"], json({{"value", 2}}));
  EXPECT_EQ(out["emit_to"], json({{"error", "Command plugin:event|emit_to not allowed by ACL"}}));
  EXPECT_EQ(out["emit"], json({{"error", "Command plugin:event|emit not allowed by ACL"}}));
}

TEST_F(BridgeTest, an_event_with_awkward_text_reaches_its_listeners_intact_and_only_theirs) {
  const std::string awkward = "quote \" backslash \\ </script><script>window.__hit=1</script> \u2028 line \u2029 😀 ${x}";
  // Events reach a page in the order they were sent: once a last marker
  // arrived in both windows, so did everything before it that was to come.
  for (const std::string label : {"main", "notes"}) {
    js(label, R"(
      window.__got = [];
      window.__marks = 0;
      await window.__ZIDIVAR__.event.listen('zidivar://test', (e) => window.__got.push(e));
      await window.__ZIDIVAR__.event.listen('zidivar://mark', () => { window.__marks += 1; });
      return null;)");
  }
  const auto marked = [&](int marks) {
    return js("main", "return window.__marks;") == marks && js("notes", "return window.__marks;") == marks;
  };
  ASSERT_TRUE(app().emit("zidivar://test", {{"text", awkward}, {"n", 1}}));
  ASSERT_TRUE(app().emit_to("notes", "zidivar://test", {{"text", "for notes"}}));
  ASSERT_TRUE(app().emit("zidivar://other", nullptr));
  ASSERT_TRUE(app().emit("zidivar://mark", nullptr));
  ASSERT_TRUE(pump_until([&] { return marked(1); })) << "the marker never arrived";

  const auto main_got = js("main", "return window.__got;");
  ASSERT_EQ(main_got.size(), 1u) << main_got.dump();
  EXPECT_EQ(main_got[0]["event"], "zidivar://test");
  EXPECT_EQ(main_got[0]["payload"], json({{"text", awkward}, {"n", 1}}));
  EXPECT_TRUE(main_got[0]["id"].is_number());
  EXPECT_EQ(js("main", "return window.__hit === undefined;"), true);
  EXPECT_EQ(js("notes", "return window.__got.map((e) => e.payload.text);"), json({awkward, "for notes"}));

  // After unlistening, nothing more arrives.
  js("main", R"(
    window.__got = [];
    const stop = await window.__ZIDIVAR__.event.listen('zidivar://late', (e) => window.__got.push(e));
    stop();
    return null;)");
  ASSERT_TRUE(app().emit("zidivar://late", {{"n", 2}}));
  ASSERT_TRUE(app().emit("zidivar://mark", nullptr));
  ASSERT_TRUE(pump_until([&] { return marked(2); })) << "the marker never arrived";
  EXPECT_EQ(js("main", "return window.__got.length;"), 0);
}

// What this process holds from malloc (the heap's blocks in use and the
// mapped ones), across every thread's pool.
std::size_t bytes_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST_F(BridgeTest, a_delivered_events_payload_is_not_kept_afterwards) {
  js("main", R"(
    window.__bulk = 0;
    await window.__ZIDIVAR__.event.listen('zidivar://bulk', (e) => { window.__bulk += e.payload.text.length > 0 ? 1 : 0; });
    return null;)");
  // Each event's text is copied for the page on the way; kept, 128 of a
  // megabyte each would leave over 100 MB behind.
  const std::string text(1u << 20, 'w');
  constexpr int events = 128;
  const auto delivered = [&](int n) { return js("main", "return window.__bulk;") == n; };
  ASSERT_TRUE(app().emit("zidivar://bulk", {{"text", text}}));
  ASSERT_TRUE(pump_until([&] { return delivered(1); })) << "the first event never arrived";
  const std::size_t before = bytes_in_use();
  for (int i = 1; i < events; ++i) ASSERT_TRUE(app().emit("zidivar://bulk", {{"text", text}}));
  ASSERT_TRUE(pump_until([&] { return delivered(events); })) << "not every event arrived";
  // Once the last was answered, its call is finished with as well.
  pump_settled([&] { return bytes_in_use() >> 20; }, std::chrono::milliseconds(300));
  const std::size_t after = bytes_in_use();
  EXPECT_LT(after, before + (32u << 20)) << "kept after delivery: " << ((after - before) >> 20) << " MB";
}

TEST_F(BridgeTest, each_window_may_call_only_what_its_grants_name) {
  const auto call = [&](const std::string& label, const std::string& command, const json& args) {
    return js(label, "return await window.__ZIDIVAR__.core.invoke(" + json(command).dump() + ", " + args.dump() +
                         ").then((value) => ({ value }), (error) => ({ error }));");
  };
  const json help_link = {{"url", "https://zidivar.app/help"}};
  const auto refused = [](const std::string& command) { return json({{"error", "Command " + command + " not allowed by ACL"}}); };

  EXPECT_EQ(call("notes", "plugin:opener|open_url", help_link), refused("plugin:opener|open_url"));
  EXPECT_EQ(call("failure", "plugin:window|close", json::object()), refused("plugin:window|close"));
  EXPECT_EQ(call("overlay", "plugin:window|hide", json::object()), refused("plugin:window|hide"));
  EXPECT_EQ(call("main", "plugin:updater|check", json::object()), refused("plugin:updater|check"));
  EXPECT_EQ(call("main", "plugin:dialog|message", json::object()), refused("plugin:dialog|message"));
  EXPECT_EQ(call("help", "echo", json::object()), refused("echo"));
  EXPECT_EQ(opened(), std::vector<std::string>{});

  EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", "https://zidivar.app/help/"}}),
            json({{"error", "Not allowed to open url https://zidivar.app/help/"}}));
  EXPECT_EQ(call("main", "plugin:opener|open_url", help_link), json({{"value", nullptr}}));
  EXPECT_EQ(call("help", "plugin:opener|open_url", help_link), json({{"value", nullptr}}));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://zidivar.app/help", "https://zidivar.app/help"}));

  // The program's own commands pass from every window but help.
  for (const std::string label : {"main", "notes", "overlay", "failure"}) {
    EXPECT_EQ(call(label, "echo", json::object())["value"]["from"], label);
  }
  for (const std::string& made : calls()) EXPECT_NE(made, "echo@help") << "a command from help reached the dispatcher";

  // The base set holds for every window, and acts on the caller's own window.
  EXPECT_EQ(call("failure", "plugin:window|is_visible", json::object()), json({{"value", false}}));
  EXPECT_EQ(call("main", "plugin:window|is_visible", json::object()), json({{"value", true}}));
  EXPECT_TRUE(call("notes", "plugin:window|current_monitor", json::object())["value"].contains("size"));
}

TEST_F(BridgeTest, a_link_meant_for_a_new_window_goes_to_the_opener_once) {
  js("main", R"(
    document.getElementById('outside').click();
    const cancelled = document.createElement('a');
    cancelled.href = 'https://zidivar.app/privacy';
    cancelled.target = '_blank';
    cancelled.addEventListener('click', (e) => e.preventDefault());
    document.body.appendChild(cancelled);
    cancelled.click();
    const last = document.createElement('a');
    last.href = 'https://zidivar.app/terms';
    last.target = '_blank';
    document.body.appendChild(last);
    last.click();
    return null;)");
  // The pages' links reach the opener in the order they were clicked: once
  // the last one has, a second opening of the first, or the cancelled one,
  // would have come before it.
  ASSERT_TRUE(pump_until([&] { return opened().size() >= 2 && opened().back() == "https://zidivar.app/terms"; }))
      << opened().size() << " addresses opened";
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://zidivar.app/help", "https://zidivar.app/terms"}));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view("main"))), "zidivar://localhost/index.html");
}

}  // namespace
}  // namespace zidivar_test
