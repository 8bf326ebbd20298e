// The tray menu as data: its rows in each state, the recent transcriptions'
// labels and the Microphone submenu.
#include "tray/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/ring.h"
#include "app/startup.h"
#include "lib/utf8.h"
#include "notice/pending_notice.h"
#include "platform/fake_app.h"
#include "settings/state.h"
#include "tray/state.h"
#include "updater/service.h"

namespace zidivar_lib::tray {
namespace {

using audio::InputDeviceEntry;
using platform::Menu;
using platform::MenuItem;

// "id", "-" for a separator, "[label]" for a submenu.
std::vector<std::string> ids(const Menu& menu) {
  std::vector<std::string> out;
  // The order of the tests matters: a separator is recognised first, and then an empty id is taken
  // as the sign of a submenu. A plain row without an id would therefore show up in brackets.
  for (const MenuItem& item : menu) out.push_back(item.separator ? "-" : item.id.empty() ? "[" + item.text + "]" : item.id);
  return out;
}

TEST(TrayRows, each_condition_adds_only_its_own_rows_in_their_place) {
  // The numbers are the values of RowKind, which follow the order of the full menu: 25 rows, from
  // 0 for open_app to 24 for quit. A kind inserted in the middle shifts the numbers after it, here
  // and in the absent lists.
  const std::vector<int> every = [] {
    std::vector<int> v;
    for (int i = 0; i <= 24; ++i) v.push_back(i);
    return v;
  }();
  struct Case {
    bool update;
    bool notice;
    // The rows that must be missing: 1 is update_available, 18 a separator and 19 recover_text.
    // The last two go together, since leaving 18 behind would put two separators next to each
    // other.
    std::vector<int> absent;
  };
  for (const Case& c : std::vector<Case>{{true, true, {}}, {false, false, {1, 18, 19}}, {true, false, {18, 19}},
                                         {false, true, {1}}}) {
    std::vector<int> expected;
    for (int row : every)
      if (std::ranges::find(c.absent, row) == c.absent.end()) expected.push_back(row);
    std::vector<int> got;
    // Compares the whole sequence, so a row in the wrong place fails as well as a missing or extra
    // one.
    for (RowKind kind : tray_menu_rows(c.update, c.notice)) got.push_back(static_cast<int>(kind));
    EXPECT_EQ(got, expected) << "update " << c.update << ", notice " << c.notice;
  }
}

TEST(TrayRows, the_whole_menu_with_an_update_and_a_notice_names_every_row_with_its_label_and_mark) {
  MenuInputs in;
  in.offered_version = "2.1.0";
  in.notice_pending = true;
  in.mode = DictationMode::instant;
  in.punctuation = false;
  in.spoken_punctuation = true;
  in.pill_pinned = true;
  // Zero stands for continuous listening, so keep_listening has to be checked. The 1500 used
  // further down has to leave it unchecked.
  in.silence_ms = 0;
  const Menu menu = menu_from(in);
  EXPECT_EQ(ids(menu), (std::vector<std::string>{
                           "open_app", "update_available", "quick_note", "view_history", "[Recent transcriptions]", "-",
                           "help", "about", "-", "[Microphone]", "mode_live", "mode_polished", "punctuation",
                           "spoken_punctuation", "-", "pill_always_on", "keep_listening", "reset_pill_position", "-",
                           "recover_text", "-", "end_dictation", "cancel_dictation", "-", "quit"}));
  EXPECT_EQ(menu[1].text, "ZidiVar 2.1.0 is available\u2026");
  // An offered version shows up twice, in a row of its own and in the label of the about row.
  EXPECT_EQ(menu[7].text, "About \u00b7 ZidiVar 2.1.0 available");
  EXPECT_EQ(menu[19].text, "Recover the text ZidiVar couldn't type");
  std::vector<std::pair<std::string, bool>> marks;
  // Rows that cannot be checked leave the mark empty and are skipped. A row that is present but
  // unchecked is kept with false, so the list also proves which rows can carry a mark.
  for (const MenuItem& item : menu)
    if (item.checked) marks.emplace_back(item.id, *item.checked);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"mode_live", true},
                                                              {"mode_polished", false},
                                                              {"punctuation", false},
                                                              {"spoken_punctuation", true},
                                                              {"pill_always_on", true},
                                                              {"keep_listening", true}}));
  // Looks at the top level only. The hint and placeholder rows inside the submenus are disabled,
  // and this loop does not go down to them.
  for (const MenuItem& item : menu) EXPECT_TRUE(item.enabled) << item.id;

  in = MenuInputs{};
  in.silence_ms = 1500;
  const Menu plain = menu_from(in);
  // Without the update row each row after it moves up by one: about goes from 7 to 6, mode_live
  // from 10 to 9 and keep_listening from 16 to 15. The missing notice rows sit lower and do not
  // change these places.
  EXPECT_EQ(plain[6].text, "About ZidiVar\u2026");
  EXPECT_EQ(plain[9].id, "mode_live");
  // An empty mark would not equal false, so this also proves that the row can be checked.
  EXPECT_EQ(plain[9].checked, false);
  EXPECT_EQ(plain[10].checked, true) << "Polished is the default mode";
  EXPECT_EQ(plain[15].id, "keep_listening");
  EXPECT_EQ(plain[15].checked, false) << "a cut-off is not continuous listening";
}

TEST(RecentLabels, white_space_folds_to_single_spaces_and_48_scalars_is_the_limit) {
  const std::string forty_eight(48, 'a');
  // 49 characters of two bytes each, 98 bytes in all. The label has to keep 47 of them, which is
  // 94 bytes, and add the ellipsis as the 48th. A limit counted in bytes would cut far too early.
  const std::string accented_49 = [] {
    std::string s;
    for (int i = 0; i < 49; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string text;
    std::string label;
  };
  // Exactly 48 scalars stay whole, while 49 become 47 and an ellipsis. White space at either end
  // is dropped, a run inside becomes one plain space, and the no-break space and the em space
  // count as white space too. A text of nothing but white space gives an empty label.
  for (const Case& c : std::vector<Case>{
           {forty_eight, forty_eight},
           {forty_eight + "b", std::string(47, 'a') + "\u2026"},
           {accented_49, accented_49.substr(0, 47 * 2) + "\u2026"},
           {"  one\n\ttwo\r\n\n three  ", "one two three"},
           {"no\u00a0break\u2003em", "no break em"},
           {"\n\t ", ""},
       }) {
    EXPECT_EQ(recent_label(c.text), c.label) << c.text;
    // Counted in scalars because the ellipsis alone takes three bytes: 47 letters and an ellipsis
    // are 50 bytes but 48 scalars.
    EXPECT_LE(utf8::count_scalars(recent_label(c.text)), 48u);
  }
}

// The two flags are independent: an error changes the kind, while an unheard row stays a
// transcription and is told apart by its own field.
history::HistoryEntry row(std::string id, std::string text, bool error = false, bool unheard = false) {
  history::HistoryEntry e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.kind = error ? history::HistoryEntryKind::error : history::HistoryEntryKind::transcription;
  e.unheard = unheard;
  return e;
}

TEST(RecentSubmenu, the_ten_newest_heard_transcriptions_newest_first_then_the_hint) {
  history::HistoryRing ring;
  // Pushed oldest first, as in the real ring. With twelve rows and room for ten, t1 and t2 have to
  // drop out.
  for (int i = 1; i <= 12; ++i) ring.rows.push_back(row("t" + std::to_string(i), "text " + std::to_string(i)));
  // These two are the newest rows on purpose. If the limit of ten were applied before leaving them
  // out, they would use up two places and t4 and t3 would be missing.
  ring.rows.push_back(row("e1", "an error", true));
  ring.rows.push_back(row("u1", "", false, true));
  const Menu menu = recent_submenu(recent_rows(ring));
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"recent_t12", "recent_t11", "recent_t10", "recent_t9", "recent_t8",
                                                 "recent_t7", "recent_t6", "recent_t5", "recent_t4", "recent_t3", "-",
                                                 "recent_hint"}));
  EXPECT_EQ(menu[0].text, "text 12");
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_EQ(menu.back().text, "Click one to copy it");
  EXPECT_FALSE(menu.back().enabled);

  history::HistoryRing only_misses;
  // The ring has rows but none that can be listed. The submenu then holds the placeholder alone,
  // without a separator or the hint.
  only_misses.rows = {row("e1", "an error", true), row("u1", "", false, true)};
  const Menu empty = recent_submenu(recent_rows(only_misses));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].id, "recent_empty");
  EXPECT_EQ(empty[0].text, "Nothing dictated yet");
  EXPECT_FALSE(empty[0].enabled);
}

// Builds one listed device. The last argument is a name that a stored choice may still use for
// this device.
InputDeviceEntry mic(std::string name, bool is_default = false, std::optional<std::string> earlier = std::nullopt) {
  return InputDeviceEntry{.name = std::move(name), .is_default = is_default, .earlier_name = std::move(earlier)};
}

// "id label checked enabled" per row.
std::vector<std::string> rows_of(const Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu) {
    // A row without a mark and an unchecked row both print a blank, so these texts cannot tell the
    // two apart. Enabled rows get nothing added at the end.
    out.push_back(item.id + " | " + item.text + " | " + (item.checked.value_or(false) ? "x" : " ") +
                  (item.enabled ? "" : " | disabled"));
  }
  return out;
}

TEST(MicrophoneSubmenu, every_listing_and_choice_gives_its_rows) {
  using Devices = std::optional<std::vector<InputDeviceEntry>>;
  struct Case {
    std::string name;
    // The outer optional keeps two situations apart: no value means the devices have not been
    // listed yet and gives mic_looking, while an empty list means none were found and gives
    // mic_none.
    Devices devices;
    std::optional<std::string> selected;
    std::vector<std::string> rows;
  };
  // A choice always has a checked row in these cases, listed or not. It is called not connected
  // only once a listing exists that lacks it. Of two devices with one name the first stays, here
  // the one marked as default. A match by earlier name checks the row under its current name, so
  // the choice USB Mic checks mic_dev:USB Audio Mic. In the last case both devices could match B,
  // and only the exact name is checked.
  const std::vector<Case> cases = {
      {"not listed yet, no choice", std::nullopt, std::nullopt,
       {"mic_default | System default | x", "mic_looking | Looking for microphones\u2026 |   | disabled"}},
      {"not listed yet, a choice", std::nullopt, "USB Mic",
       {"mic_default | System default |  ", "mic_looking | Looking for microphones\u2026 |   | disabled",
        "mic_dev:USB Mic | USB Mic | x"}},
      {"listed and empty", Devices(std::vector<InputDeviceEntry>{}), std::nullopt,
       {"mic_default | System default | x", "mic_none | No microphones found |   | disabled"}},
      {"the default marked, a duplicate dropped", Devices({mic("Built-in", true), mic("USB Mic"), mic("Built-in")}),
       "USB Mic",
       {"mic_default | System default |  ", "mic_dev:Built-in | Built-in \u2014 default |  ",
        "mic_dev:USB Mic | USB Mic | x"}},
      {"a chosen device not connected", Devices({mic("Built-in", true)}), "Headset",
       {"mic_default | System default |  ", "mic_dev:Built-in | Built-in \u2014 default |  ",
        "mic_dev:Headset | Headset (not connected) | x"}},
      {"matched by its earlier name", Devices({mic("Built-in", true), mic("USB Audio Mic", false, "USB Mic")}),
       "USB Mic",
       {"mic_default | System default |  ", "mic_dev:Built-in | Built-in \u2014 default |  ",
        "mic_dev:USB Audio Mic | USB Audio Mic | x"}},
      {"an exact name wins over an earlier one", Devices({mic("A", false, "B"), mic("B")}), "B",
       {"mic_default | System default |  ", "mic_dev:A | A |  ", "mic_dev:B | B | x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(microphone_submenu(c.devices, c.selected)), c.rows) << c.name;
}

// The rows as the running program reads them from its state.
TEST(BuildTrayMenu, reads_history_the_settings_the_microphones_and_a_notice_whose_row_is_still_there) {
  StateRegistry state;
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  zidivar_test::FakeApp app(state);
  // The id r1 ties the parts together: the submenu row is recent_r1, and the notice further down
  // names the same row.
  state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.push_back(row("r1", "hello")); });
  state.state<settings::DictationModeState>().set(DictationMode::instant);
  state.state<SelectedMic>().set(std::string("USB Mic"));
  // Stores a finished listing directly, so the menu has a device to show without asking the system
  // for one.
  state.state<TrayMics>().with([](TrayMicsState& s) { s.devices = std::vector<InputDeviceEntry>{mic("USB Mic")}; });

  auto menu = build_tray_menu(app);
  ASSERT_TRUE(menu);
  // No update is offered here, so the places are one lower than in the full menu: Recent
  // transcriptions at 3, Microphone at 8 and mode_live at 9.
  EXPECT_EQ(ids((*menu)[3].submenu), (std::vector<std::string>{"recent_r1", "-", "recent_hint"}));
  EXPECT_EQ(rows_of((*menu)[8].submenu).back(), "mic_dev:USB Mic | USB Mic | x");
  EXPECT_EQ((*menu)[9].checked, true);
  EXPECT_EQ(std::ranges::count(ids(*menu), "recover_text"), 0);

  auto notice = std::make_shared<const notice::DeliveryNotice>(notice::DeliveryNotice{.row = "r1"});
  state.state<notice::PendingNotice>().set(notice);
  EXPECT_EQ(std::ranges::count(ids(*build_tray_menu(app)), "recover_text"), 1);
  // A notice whose row has left History offers nothing to recover.
  state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.clear(); });
  // The notice itself is still set. Only its row is gone, so recover_text disappears through the
  // lookup in History.
  EXPECT_EQ(std::ranges::count(ids(*build_tray_menu(app)), "recover_text"), 0);
}

}  // namespace
}  // namespace zidivar_lib::tray
