// Delivery on a private X display with real clients on the other side: a GTK
// entry of another process, xterm, a plain Xlib window that reads its keys
// late as a busy browser does, and xclip standing in for the user's clipboard
// and for anyone who reads it.
#include <gtest/gtest.h>

#include "inject/delivery_fixture.h"
#include "inject/paste.h"
#include "inject/typing.h"
#include "platform/x_session.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"
// Last: Xlib's None and Bool macros would break gtest's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace std::chrono_literals;
using inject::DeliveryStep;

constexpr const char* typed_text = "Grüße, 5 € — ok";
// Sixty distinct CJK characters, Latin-1 and emoji: more characters the
// layout lacks than the X server has spare keycodes.
constexpr const char* beyond_the_layout =
    "一严乊乯五亹仞伃伨位佲侗侼信倆倫偐偵傚傿僤儉儮兓典冝凂凧刌刱剖剻加勅勪匏匴卙卾厣又叭吒吷呜咁咦哋哰唕唺啟善喩嗎嗳嘘嘽噢嚇"
    " Café naïve — ½ ß ¿ 😀 🎉 ok";

// No window manager: one starting up while the keys go out could move the
// focus mid-text, so each target is given the focus directly.
struct X11Delivery : ::testing::Test {
  X11Delivery() : x(false) {
    inject::set_delivery_facilities(
        {platform::make_x11_clipboard(x.display()), platform::make_xtest_keystrokes(x.display())});
  }
  ~X11Delivery() override {
    DeliveryRegistry::settle_paste_state();
    inject::set_delivery_facilities({});
  }

  std::optional<std::string> clipboard(const std::string& type = "UTF8_STRING") {
    return x.output_of({"xclip", "-o", "-selection", "clipboard", "-t", type}, 5s);
  }
  // The user's own copy, served by xclip until someone else takes the clipboard.
  Process user_copies(const std::string& text) {
    const auto file = dir.path() / "copied";
    spit(file, text);
    Process owner = x.start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
    EXPECT_TRUE(eventually([&] { return clipboard() == text; }));
    return owner;
  }
  // A GTK entry of another process, focused; its text lands in the returned file.
  std::pair<Process, std::filesystem::path> entry(std::vector<std::string> extra = {}) {
    const auto out = dir.path() / "entry.txt";
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".focused");
    std::vector<std::string> argv = {ZIDIVAR_GTK_ENTRY, "--title", "delivery target", "--out", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Process target = x.start(argv, {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
    focus("delivery target");
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(out.string() + ".focused"); }, 20s));
    return {std::move(target), out};
  }
  // The latest paste's restore has finished: the delivery activity it held is released last.
  void focus(const std::string& title) {
    EXPECT_TRUE(x.focus(title, std::chrono::seconds(20)));
  }
  // A plain Xlib window of another process that reads its keys `lag_ms` late.
  // With `keymap_after_batch`, it takes a keymap change only after the batch it came in, as Chromium does.
  std::pair<Process, std::filesystem::path> lagging_reader(int lag_ms = 120, bool keymap_after_batch = false) {
    const auto out = dir.path() / "lagging.txt";
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".focused");
    Process target = x.start(
        {ZIDIVAR_LAGGING_KEYS, "--title", "lagging target", "--out", out.string(), "--lag", std::to_string(lag_ms),
         "--keymap-after-batch", keymap_after_batch ? "1" : "0"});
    focus("lagging target");
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(out.string() + ".focused"); }, std::chrono::seconds(20)));
    return {std::move(target), out};
  }
  void layout(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"setxkbmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(x.run(argv, std::chrono::seconds(20)), 0);
  }
  bool restored() {
    auto& p = inject::paste_state();
    return p.restored.load() == p.sequence.load() && registry.verdict().snapshot().undecided == 0;
  }

  XSession x;
  TempDir dir;
  DeliveryRegistry registry;
};

TEST_F(X11Delivery, APasteLandsInAnotherProcessAndTheUsersClipboardComesBack) {
  ASSERT_TRUE(x.ok());
  Process copier = user_copies("the user's earlier text");
  auto [target, out] = entry();
  ASSERT_EQ(inject::paste_via_clipboard(registry.state, 1, "pasted by dictation", {}), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return slurp(out) == "pasted by dictation"; }));
  ASSERT_TRUE(eventually([&] { return restored(); }));
  EXPECT_EQ(clipboard(), "the user's earlier text");
  EXPECT_TRUE(registry.history.taken().empty());
}

TEST_F(X11Delivery, WhileOurTextIsHeldItsTargetsCarryTheConcealedHint) {
  ASSERT_TRUE(x.ok());
  {
    auto held = inject::ClipboardLock::hold();
    ASSERT_TRUE(inject::write_clipboard_text("held text"));
  }
  const auto targets = clipboard("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "x-kde-passwordManagerHint"}) {
    EXPECT_NE(targets->find(type), std::string::npos) << type << " missing from " << *targets;
  }
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "held text");
}

// A picture as the share card makes one: the PNG signature, then bytes of
// every value (NULs and high bytes included), about the size of a card.
std::string card_png() {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = 0; png.size() < 300 * 1024; ++i) png.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
  return png;
}

TEST_F(X11Delivery, ACopiedPictureIsServedToAnotherClientAsTheSamePng) {
  ASSERT_TRUE(x.ok());
  const std::string png = card_png();
  ASSERT_TRUE(inject::copy_png_to_clipboard(png));
  const auto targets = clipboard("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("image/png"), std::string::npos) << *targets;
  // Offered as a picture only: no text to paste, and no hint that hides it from clipboard managers.
  for (const char* absent : {"UTF8_STRING", "STRING", "x-kde-passwordManagerHint"}) {
    EXPECT_EQ(targets->find(absent), std::string::npos) << absent << " offered in " << *targets;
  }
  const auto served = clipboard("image/png");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->size(), png.size());
  EXPECT_TRUE(*served == png) << "the picture came back changed";

  // A dictation pasted over it says it could not keep the picture.
  auto [target, out] = entry();
  ASSERT_EQ(inject::paste_via_clipboard(registry.state, 1, "words over a picture", {}), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return slurp(out) == "words over a picture"; }));
  ASSERT_TRUE(eventually([&] { return restored(); }));
  const auto rows = registry.history.taken();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sentence, inject::cannot_save_sentence);
}

TEST_F(X11Delivery, APictureCopiedWhileARestoreWaitsStaysOnTheClipboard) {
  ASSERT_TRUE(x.ok());
  Process copier = user_copies("the user's earlier text");
  // Nobody fetches this paste, so its restore waits two seconds before it runs.
  ASSERT_EQ(inject::paste_via_clipboard(registry.state, 1, "never fetched", {}), DeliveryStep::done());
  const std::string png = card_png();
  ASSERT_TRUE(inject::copy_png_to_clipboard(png));
  ASSERT_TRUE(eventually([&] { return restored(); }));
  EXPECT_EQ(clipboard("image/png"), png);
  EXPECT_NE(clipboard(), "the user's earlier text");
  EXPECT_TRUE(registry.history.taken().empty());
}

TEST_F(X11Delivery, ASlowTargetStillPastesTheDictatedText) {
  ASSERT_TRUE(x.ok());
  Process copier = user_copies("the old clipboard");
  auto [target, out] = entry({"--slow-paste", "1500"});
  ASSERT_EQ(inject::paste_via_clipboard(registry.state, 1, "dictated, fetched late", {}), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return !slurp(out).empty(); }));
  EXPECT_EQ(slurp(out), "dictated, fetched late");
  ASSERT_TRUE(eventually([&] { return restored(); }));
  EXPECT_EQ(clipboard(), "the old clipboard");
}

TEST_F(X11Delivery, TypedTextArrivesExactlyInAGtkEntry) {
  ASSERT_TRUE(x.ok());
  auto [target, out] = entry();
  ASSERT_EQ(inject::type_text(typed_text, {}), DeliveryStep::done());
  EXPECT_TRUE(eventually([&] { return slurp(out) == typed_text; })) << slurp(out);
}

TEST_F(X11Delivery, TypedTextArrivesExactlyInAnXterm) {
  ASSERT_TRUE(x.ok());
  const auto out = dir.path() / "xterm.txt";
  // Raw input, so every byte reaches the file as it is typed.
  const std::string script = "stty -icanon -echo; exec cat > '" + out.string() + "'";
  Process term = x.start({"xterm", "-u8", "-title", "typed into", "-e", "sh", "-c", script},
                         {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }, 20s));
  focus("typed into");
  ASSERT_EQ(inject::type_text(typed_text, {}), DeliveryStep::done());
  EXPECT_TRUE(eventually([&] { return slurp(out) == typed_text; })) << slurp(out);
}

}  // namespace
}  // namespace zidivar_test

namespace zidivar_test {
namespace {

// A target that reads its keys late translates each press with the keymap of
// the moment it reads it: a spare keycode bound to the next character before
// then turns the press into that character. One that wakes often reads in the
// middle of the typing, and an Xlib client then refreshes its keymap while
// further bindings arrive: a binding whose notice lands during that refresh is
// lost to it, and the key keeps its earlier character. One that takes a
// keymap change only after the batch it came in reads a press sent right
// behind a binding with the key as it was. Afterwards every
// keycode carries again what it carried before.
TEST_F(X11Delivery, CharactersBeyondTheLayoutArriveExactlyInATargetThatReadsLateAndNoKeyStaysBound) {
  ASSERT_TRUE(x.ok());
  const auto before = keyboard_mapping(x.display());
  struct Target {
    const char* name;
    int lag_ms;  // 0: the GTK entry
    bool keymap_after_batch = false;
  };
  for (const Target t : {Target{"a late reader", 120}, Target{"a reader waking every 2 ms", 2},
                         Target{"a reader taking keymap changes after each batch", 20, true}, Target{"a GTK entry", 0}}) {
    SCOPED_TRACE(t.name);
    auto [target, out] = t.lag_ms > 0 ? lagging_reader(t.lag_ms, t.keymap_after_batch) : entry();
    ASSERT_EQ(inject::type_text(beyond_the_layout, {}), DeliveryStep::done());
    EXPECT_TRUE(wait_until([&] { return slurp(out) == beyond_the_layout; })) << slurp(out);
    EXPECT_EQ(keyboard_mapping(x.display()), before);
  }
}

// The letters of a Latin layout behind a Cyrillic one are typed on their own
// keys in their own group, never on keycodes bound for the moment.
TEST_F(X11Delivery, AsciiUnderACyrillicFirstLayoutArrivesExactly) {
  ASSERT_TRUE(x.ok());
  layout({"-layout", "ru,us"});
  const auto before = keyboard_mapping(x.display());
  const std::string ascii = "<y> $ Hello, World! 0123456789 ~`@#%^&*()_+-=[]{};':\"|,./?";
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "a late reader" : "a GTK entry");
    auto [target, out] = late ? lagging_reader() : entry();
    ASSERT_EQ(inject::type_text(ascii, {}), DeliveryStep::done());
    EXPECT_TRUE(wait_until([&] { return slurp(out) == ascii; })) << slurp(out);
    EXPECT_EQ(keyboard_mapping(x.display()), before);
  }
}

// The same text in the layouts users run: typed into the GTK entry and
// xterm, pasted into the GTK entry (a terminal is always typed into).
TEST_F(X11Delivery, TextArrivesExactlyInEveryLayoutTypedOrPasted) {
  ASSERT_TRUE(x.ok());
  const std::string text = "Grüße, 5 € — ok <y> $ @ naïve ~`|";
  const std::vector<std::vector<std::string>> layouts = {
      {"-layout", "us"}, {"-layout", "de"}, {"-layout", "fr"}, {"-layout", "us", "-variant", "dvorak"}, {"-layout", "ru,us"}};
  for (const auto& args : layouts) {
    const std::string name = args[1] + (args.size() > 2 ? " " + args[3] : "");
    layout(args);
    for (const std::string target : {"type into GTK entry", "type into xterm", "paste into GTK entry"}) {
      SCOPED_TRACE(name + ": " + target);
      std::pair<Process, std::filesystem::path> receiver;
      if (target == "type into xterm") {
        const auto out = dir.path() / "xterm.txt";
        std::filesystem::remove(out);
        const std::string script = "stty -icanon -echo; exec cat > '" + out.string() + "'";
        receiver = {x.start({"xterm", "-u8", "-title", "typed into", "-e", "sh", "-c", script},
                            {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}}),
                    out};
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }, std::chrono::seconds(20)));
        focus("typed into");
      } else {
        receiver = entry();
      }
      const auto step = target.starts_with("paste") ? inject::paste_via_clipboard(registry.state, 1, text, {})
                                                    : inject::type_text(text, {});
      ASSERT_EQ(step, DeliveryStep::done());
      const bool exact = wait_until([&] { return slurp(receiver.second) == text; });
      EXPECT_TRUE(exact) << slurp(receiver.second);
      std::printf("layout matrix: %-12s %-22s %s\n", name.c_str(), target.c_str(),
                  exact ? "exact" : ("got \"" + slurp(receiver.second) + "\"").c_str());
      if (target.starts_with("paste")) ASSERT_TRUE(wait_until([&] { return restored(); }));
    }
  }
}

}  // namespace
}  // namespace zidivar_test
