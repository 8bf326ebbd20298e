// Delivery through the desktop portal's remote-desktop keyboard (GNOME, KDE
// Plasma), against a fake portal on a private session bus: the keysyms typed
// text and the paste chord arrive as, the grant asked once and kept across
// program starts, the user's refusal and the desktop's ending of the session
// told as failures, and a character the desktop refuses pasted with the rest.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "inject/delivery_fixture.h"
#include "inject/paste.h"
#include "inject/typing.h"
#include "platform/fake_remote_desktop.h"
#include "platform/keystrokes.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_bus.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using inject::DeliveryStep;
using Key = FakeRemoteDesktop::Key;

// The X11 keysym of the left Control key.
constexpr std::uint32_t control_l = 0xffe3;

// Each keysym pressed and let go, in order.
std::vector<Key> clicks(std::initializer_list<std::uint32_t> keysyms) {
  std::vector<Key> out;
  for (std::uint32_t sym : keysyms) {
    out.emplace_back(sym, 1);
    out.emplace_back(sym, 0);
  }
  return out;
}
// Written out because the V click lies inside the held Control, an order that clicks() cannot
// produce.
const std::vector<Key> paste_chord = {{control_l, 1}, {'v', 1}, {'v', 0}, {control_l, 0}};

struct PortalDelivery : ::testing::Test {
  // A program start: the facility as the program assembles it, the clipboard a stand-in.
  std::shared_ptr<platform::Keystrokes> start_program() {
    // Each call opens a new facility on the same bus with the same token file. A second call
    // therefore acts as a restart: what the first one knew survives only through the file.
    auto keys = platform::open_portal_keystrokes(
        {.bus_address = bus.address(), .token_file = token_file, .answer_ms = 20000, .consent_ms = 20000});
    EXPECT_TRUE(keys) << keys.error();
    if (!keys) return nullptr;
    inject::set_delivery_facilities({clipboard, *keys});
    return *keys;
  }
  ~PortalDelivery() override {
    DeliveryRegistry::settle_paste_state();
    inject::set_delivery_facilities({});
  }
  // Has to come before start_program(), because opening the keystrokes already looks for a portal
  // and fails without one.
  void open_portal(FakeRemoteDesktop::Options options = {}) {
    portal.emplace(bus.address(), std::move(options));
    ASSERT_TRUE(portal->ok()) << "the test's portal did not take its name on the bus";
  }
  DeliveryStep paste(const std::string& text) { return inject::paste_via_clipboard(registry.state, 1, text, {}); }

  // Declared first and so destroyed last, after the portal that is connected to it.
  PrivateBus bus;
  TempDir dir;
  std::filesystem::path token_file = dir.path() / "remote_desktop_token";
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  DeliveryRegistry registry;
  std::optional<FakeRemoteDesktop> portal;
};

// Latin-1 characters are their own keysym (ë is 0xeb) and others have a named one (п is 0x6d0).
// The rest are 0x1000000 plus the code point, so 中, U+4E2D, becomes 0x1004e2d. Newline and tab
// turn into the Return and Tab keys.
TEST(PortalKeystrokes, keysyms_are_the_named_ones_and_the_unicode_ones_beyond) {
  const std::pair<char32_t, std::uint32_t> cases[] = {
      {U'Z', 0x5a},         {U' ', 0x20},         {U'ë', 0xeb},      {U'ß', 0xdf},      {U'п', 0x6d0},
      {U'中', 0x1004e2d},   {U'🙂', 0x101f642},   {U'€', 0x20ac},    {U'\n', 0xff0d},   {U'\t', 0xff09},
  };
  for (const auto& [cp, keysym] : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    EXPECT_EQ(platform::keysym_of_character(cp), keysym);
  }
}

// An unsuitable portal is turned down when the facility is opened, with a reason, and not at the
// first dictation.
TEST(PortalKeystrokes, a_portal_that_cannot_keep_a_grant_or_lend_a_keyboard_is_not_used) {
  struct Case {
    const char* what;
    bool portal;
    FakeRemoteDesktop::Options options;
    const char* refusal;
  };
  // Device types are a bit set in which 1 is the keyboard, so the value 2 offers other devices
  // only.
  const Case cases[] = {
      {"no portal", false, {}, "no desktop portal offers remote-desktop keys"},
      {"version 1", true, {.version = 1},
       "the desktop portal's remote desktop is version 1, which would ask at every dictation"},
      {"no keyboard", true, {.device_types = 2}, "the desktop portal's remote desktop lends no keyboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bus for each case keeps the portal of one case from being found by the next.
    PrivateBus bus;
    std::optional<FakeRemoteDesktop> portal;
    if (c.portal) portal.emplace(bus.address(), c.options);
    auto keys = platform::open_portal_keystrokes({.bus_address = bus.address(), .token_file = {}, .answer_ms = 5000});
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), c.refusal);
  }
}

TEST_F(PortalDelivery, typed_text_and_the_paste_chord_arrive_as_keysyms_pressed_and_let_go_in_order) {
  open_portal();
  ASSERT_TRUE(start_program());
  ASSERT_EQ(inject::type_text("Zoë, Grüße! привет 中🙂", {}), DeliveryStep::done());
  // The text mixes Latin-1, Cyrillic, Chinese and an emoji, so named and Unicode keysyms have to
  // keep their order within one delivery.
  EXPECT_EQ(portal->keys(), clicks({'Z', 'o', 0xeb, ',', ' ', 'G', 'r', 0xfc, 0xdf, 'e', '!', ' ', 0x6d0, 0x6d2, 0x6c9,
                                    0x6d7, 0x6c5, 0x6d4, ' ', 0x1004e2d, 0x101f642}));
  EXPECT_EQ(portal->device_requests(), (std::vector<std::uint32_t>{1})) << "more than the keyboard was asked for";
  // Each delivery opens a session of its own and must close it, or the desktop would go on lending
  // the keyboard.
  EXPECT_EQ(portal->sessions_open(), 0) << "the delivery's session was left open";

  portal->clear_keys();
  ASSERT_EQ(paste("pasted words"), DeliveryStep::done());
  EXPECT_EQ(portal->keys(), paste_chord);
  // Nothing calls fetched() here, so the restore is still waiting and the pasted words can be
  // seen.
  EXPECT_EQ(clipboard->text(), "pasted words");
  // Typing and pasting used two sessions, and the second one ran on the grant of the first.
  EXPECT_EQ(portal->consents(), 1) << "the user was asked again within one run";
  EXPECT_EQ(portal->sessions_open(), 0);
}

TEST_F(PortalDelivery, the_grant_is_asked_once_kept_private_and_asked_again_only_when_the_desktop_forgot_it) {
  open_portal();
  ASSERT_TRUE(start_program());
  ASSERT_EQ(inject::type_text("a", {}), DeliveryStep::done());
  EXPECT_EQ(portal->consents(), 1);
  // Mode 2 asks the portal to keep the grant until it is revoked, not just while the program runs.
  EXPECT_EQ(portal->persist_modes(), (std::vector<std::uint32_t>{2}));
  ASSERT_TRUE(std::filesystem::exists(token_file));
  EXPECT_EQ(slurp(token_file), portal->last_token());
  // The token stands in for the user's consent, so only the owner may read or write the file.
  EXPECT_EQ(mode_of(token_file), 0600u);

  // The next program start offers the kept token: no dialog, and the token it
  // spent is replaced by the new one.
  const std::string first = portal->last_token();
  ASSERT_TRUE(start_program());
  ASSERT_EQ(inject::type_text("b", {}), DeliveryStep::done());
  EXPECT_EQ(portal->consents(), 1) << "the user was asked again though the grant was kept";
  EXPECT_EQ(portal->offered_tokens(), (std::vector<std::string>{"", first}));
  // A token is good for one session. If the new one were not saved, the following start would
  // offer a spent token and the user would be asked again.
  EXPECT_NE(portal->last_token(), first);
  EXPECT_EQ(slurp(token_file), portal->last_token());

  // The user withdrew the grant in the desktop's settings: the token is not
  // honoured, the desktop asks, and the new grant replaces the file.
  portal->revoke_grants();
  // The token in the file at this moment; it is still offered, since the program cannot know that
  // the grant was withdrawn.
  const std::string spent = portal->last_token();
  ASSERT_EQ(inject::type_text("c", {}), DeliveryStep::done());
  EXPECT_EQ(portal->consents(), 2);
  EXPECT_EQ(portal->offered_tokens().back(), spent);
  EXPECT_EQ(slurp(token_file), portal->last_token());
  EXPECT_NE(portal->last_token(), spent);
  EXPECT_EQ(mode_of(token_file), 0600u);
  // All three letters arrived, including "c", which had to wait for the new consent.
  EXPECT_EQ(portal->keys(), clicks({'a', 'b', 'c'}));
}

// A refusal must never pass for a delivery, as the words would be lost unnoticed. It also must not
// be remembered, so that the user can agree the next time.
TEST_F(PortalDelivery, a_refused_grant_fails_the_delivery_with_its_sentence_and_the_next_one_asks_again) {
  open_portal();
  ASSERT_TRUE(start_program());
  ASSERT_EQ(inject::type_text("kept", {}), DeliveryStep::done());
  ASSERT_TRUE(std::filesystem::exists(token_file));
  for (const std::uint32_t answer : {1u, 2u}) {
    SCOPED_TRACE(answer == 1 ? "the user declined" : "the dialog ended another way");
    // Without this the kept token would open the session with no dialog, and the answer set below
    // would not be used.
    portal->revoke_grants();
    portal->set_consent(answer);
    const int asked = portal->consents();
    const DeliveryStep typed = inject::type_text("lost if told as typed", {});
    EXPECT_EQ(typed, DeliveryStep::failed(inject::keyboard_refused_sentence("typed")));
    EXPECT_EQ(portal->consents(), asked + 1);
    // The token file from the earlier delivery has to go as well, not merely be left unrenewed.
    EXPECT_FALSE(std::filesystem::exists(token_file)) << "a grant the desktop did not give is still kept";
    const DeliveryStep pasted = paste("lost if told as pasted");
    EXPECT_EQ(pasted, DeliveryStep::failed(inject::keyboard_refused_sentence("pasted")));
    // The typed and the pasted attempt each bring a dialog of their own: two more than before this
    // round.
    EXPECT_EQ(portal->consents(), asked + 2) << "the paste did not ask again";
  }
  EXPECT_EQ(inject::keyboard_refused_sentence("typed"),
            "The desktop refused ZidiVar access to the keyboard, so nothing was typed — your words are saved in "
            "History and on the recovery card. ZidiVar asks again at your next dictation.");
  // Only the first delivery, made under a grant, sent keys; the four refused attempts added none.
  EXPECT_EQ(portal->keys(), clicks({'k', 'e', 'p', 't'})) << "keys arrived without a grant";
  EXPECT_EQ(portal->sessions_open(), 0);

  // Answer 0 grants the request, after which typing works and a token is kept again.
  portal->set_consent(0);
  ASSERT_EQ(inject::type_text("ok", {}), DeliveryStep::done());
  EXPECT_TRUE(std::filesystem::exists(token_file));
}

// Ending the session from the desktop's side counts as withdrawing the grant, so the token goes
// too and the next delivery has to ask.
TEST_F(PortalDelivery, the_desktop_ending_the_session_stops_typing_with_the_count_and_drops_the_grant) {
  // Four events are two characters.
  open_portal({.close_after_keys = 4});
  ASSERT_TRUE(start_program());
  const DeliveryStep typed = inject::type_text("hello", {});
  EXPECT_EQ(typed.kind, DeliveryStep::Kind::error);
  // Four events are a press and a release for "h" and for "e", so the sentence tells of 2 out of 5
  // characters.
  EXPECT_EQ(typed.error, inject::keyboard_refused_sentence("typed", 2, 5));
  ASSERT_TRUE(typed.partly);
  EXPECT_EQ(typed.partly->rest, "llo");
  EXPECT_EQ(portal->keys(), clicks({'h', 'e'}));
  EXPECT_FALSE(std::filesystem::exists(token_file)) << "the grant of a session the desktop ended is still kept";
}

// Other programs share the session bus, so a closing signal counts only if the portal itself sent
// it.
TEST_F(PortalDelivery, only_the_portal_can_end_the_session) {
  open_portal();
  ASSERT_TRUE(start_program());
  // Started directly, without type_text, so that the session stays open while the impostor acts.
  auto session = inject::delivery_facilities().keystrokes->start();
  ASSERT_TRUE(session) << session.error();
  FakeRemoteDesktop::impostor_close(bus.address(), portal->session());
  // The key is accepted and reaches the portal below, so the session outlived the false closing.
  EXPECT_TRUE((*session)->enter_text("x"));
  EXPECT_EQ(portal->keys(), clicks({'x'}));
}

// One character without a usable key should not end the delivery: the text from that character on
// goes through the paste callback.
TEST_F(PortalDelivery, a_character_the_desktop_refuses_is_pasted_with_the_rest_of_the_text) {
  // The keysym of 中, the third character of the text typed below.
  open_portal({.refused_keysyms = {0x1004e2d}});
  ASSERT_TRUE(start_program());
  clipboard->user_copies("the user's copy");
  std::vector<std::string> pasted;
  // Gets the untyped remainder and answers for it; its result becomes the result of the whole
  // typing.
  const DeliveryStep typed = inject::type_text("ab中cd", {}, [&](const std::string& rest) {
    pasted.push_back(rest);
    return paste(rest);
  });
  EXPECT_EQ(typed, DeliveryStep::done());
  // One paste takes the refused character and everything after it, so typing is not resumed for
  // "cd" and the order of the text is kept.
  EXPECT_EQ(pasted, (std::vector<std::string>{"中cd"}));
  std::vector<Key> expected = clicks({'a', 'b'});
  expected.insert(expected.end(), paste_chord.begin(), paste_chord.end());
  // The refused keysym leaves no entry: two typed letters are followed directly by the chord.
  EXPECT_EQ(portal->keys(), expected);
  EXPECT_EQ(portal->consents(), 1);
  // The user's clipboard comes back once the paste's restore ran.
  EXPECT_TRUE(wait_until([&] { return clipboard->text() == "the user's copy"; }));

  // Without a way to paste, the delivery fails with what arrived.
  const DeliveryStep alone = inject::type_text("xy中z", {});
  EXPECT_EQ(alone.kind, DeliveryStep::Kind::error);
  ASSERT_TRUE(alone.partly);
  // "x" and "y" had arrived when 中 was refused; the rest begins with the refused character itself.
  EXPECT_EQ(alone.partly->typed, 2u);
  EXPECT_EQ(alone.partly->rest, "中z");
}

}  // namespace
}  // namespace zidivar_test
