/*
 * Builds the tray menu from a snapshot of the program's state and hands the icon a whole new menu
 * at each refresh. read_menu_inputs gathers the values, tray_menu_rows picks the rows and their
 * order, and menu_from turns them into items without touching the App. refresh_tray_menu posts
 * this work to the event loop, and install_menu_refresher makes it reachable through
 * set_menu_refresher. Ticks come from the state read at build time, so a setting changed later
 * needs another refresh.
 */
#include "tray/menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/app_handle.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "notice/pending.h"
#include "pill/state.h"
#include "settings/state.h"
#include "tray/neighbours.h"
#include "tray/refresh_seam.h"
#include "tray/state.h"

namespace zidivar_lib::tray {
namespace {

using platform::Menu;
using platform::MenuItem;

MenuItem item(std::string id, std::string text) { return MenuItem{.id = std::move(id), .text = std::move(text)}; }
MenuItem check(std::string id, std::string text, bool checked, bool enabled = true) {
  return MenuItem{.id = std::move(id), .text = std::move(text), .enabled = enabled, .checked = checked};
}
MenuItem separator() { return MenuItem{.separator = true}; }

// The bytes of the first `n` scalars of valid UTF-8 text.
std::size_t scalar_prefix_bytes(std::string_view text, std::size_t n) {
  // Counts the bytes that start a scalar and stops at the start of the one after the nth, so no
  // character is split. For "é!" (C3 A9 21) and n = 1 the result is 2. Text with n scalars or
  // fewer gives its full size.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return i;
}

std::string mic_label(const audio::InputDeviceEntry& device) {
  return device.is_default ? fmt::format("{} \u2014 default", device.name) : device.name;
}

// A notice counts while the row it names is still in History.
bool notice_pending(platform::App& app) { return notice::pending(app).kind == notice::PendingKind::pending; }

}  // namespace

std::vector<RowKind> tray_menu_rows(bool update_offered, bool notice_pending) {
  std::vector<RowKind> rows;
  // The enumerator values are the menu order: they must be contiguous from 0, and quit must stay
  // last, since a kind placed after it would not be reached.
  for (int value = 0; value <= static_cast<int>(RowKind::quit); ++value) {
    const auto kind = static_cast<RowKind>(value);
    if (kind == RowKind::update_available && !update_offered) continue;
    // The separator goes with its row, otherwise two separators could end up next to each other.
    if ((kind == RowKind::separator_before_recover || kind == RowKind::recover_text) && !notice_pending) continue;
    rows.push_back(kind);
  }
  return rows;
}

std::string about_row_label(const std::optional<std::string>& offered_version) {
  return offered_version ? fmt::format("About \u00b7 ZidiVar {} available", *offered_version) : "About ZidiVar\u2026";
}

std::string recent_label(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  std::string line;
  bool in_space = false;
  // White space is only noted when met and written when a later character follows, which drops it
  // at both ends and turns a run into one space: "  hi \n you " becomes "hi you".
  for (std::string_view rest = valid; !rest.empty();) {
    if (const std::size_t ws = utf8::white_space_at(rest)) {
      in_space = true;
      rest.remove_prefix(ws);
      continue;
    }
    if (in_space && !line.empty()) line += ' ';
    in_space = false;
    line += rest.front();
    rest.remove_prefix(1);
  }
  // The limit is in scalars and includes the ellipsis. With a limit of 5, "abcde" stays whole and
  // "abcdefg" becomes "abcd…".
  if (utf8::count_scalars(line) <= recent_label_scalars) return line;
  return line.substr(0, scalar_prefix_bytes(line, recent_label_scalars - 1)) + "\u2026";
}

std::vector<RecentRow> recent_rows(const history::HistoryRing& ring) {
  std::vector<RecentRow> rows;
  // The limit counts the rows taken, so skipped ones do not use up places. The walk starts at the
  // back of the ring.
  for (auto row = ring.rows.rbegin(); row != ring.rows.rend() && rows.size() < recent_rows_shown; ++row) {
    if (row->kind != history::HistoryEntryKind::transcription || row->unheard) continue;
    rows.push_back({row->id, row->text});
  }
  return rows;
}

Menu recent_submenu(const std::vector<RecentRow>& rows) {
  if (rows.empty()) return {MenuItem{.id = "recent_empty", .text = "Nothing dictated yet", .enabled = false}};
  Menu menu;
  // handle_tray_menu_event strips this prefix to get the History id back; the shortened label
  // plays no part in the lookup.
  for (const RecentRow& row : rows) menu.push_back(item("recent_" + row.id, recent_label(row.text)));
  menu.push_back(separator());
  menu.push_back(MenuItem{.id = "recent_hint", .text = "Click one to copy it", .enabled = false});
  return menu;
}

std::optional<std::size_t> resolve_mic(const std::vector<audio::InputDeviceEntry>& devices, const std::string& chosen) {
  // Current names are tried on all devices before any earlier name. If "Mic" is chosen and device
  // 0 was earlier called "Mic" while device 1 is called that now, the result is 1.
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == chosen) return i;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].earlier_name == chosen) return i;
  return std::nullopt;
}

Menu microphone_submenu(const std::optional<std::vector<audio::InputDeviceEntry>>& devices,
                        const std::optional<std::string>& selected) {
  Menu menu{check("mic_default", "System default", !selected)};
  // No list at all means the devices are not known yet; an empty list means none were found. Both
  // get a disabled row so the submenu explains itself.
  if (!devices) {
    menu.push_back(check("mic_looking", "Looking for microphones\u2026", false, false));
  } else if (devices->empty()) {
    menu.push_back(check("mic_none", "No microphones found", false, false));
  }
  // Holds the device's present name, so a choice stored under an earlier name still ticks the
  // right row.
  std::optional<std::string> resolved;
  if (selected && devices) {
    if (auto at = resolve_mic(*devices, *selected)) resolved = (*devices)[*at].name;
  }
  if (devices) {
    std::vector<std::string_view> listed;
    for (const audio::InputDeviceEntry& device : *devices) {
      // The row's id is made from the name alone, so two devices with the same name would give two
      // rows that cannot be told apart; the first one is kept.
      if (std::ranges::find(listed, device.name) != listed.end()) continue;
      listed.push_back(device.name);
      // An empty resolved equals no name, so no device is ticked when the system default is in use
      // or the choice was not found.
      menu.push_back(check("mic_dev:" + device.name, mic_label(device), resolved == device.name));
    }
  }
  // A chosen microphone that matched nothing is still listed and ticked, so the user sees what is
  // selected. It is called not connected only once the device list is known.
  if (selected && !resolved) {
    menu.push_back(check("mic_dev:" + *selected, devices ? fmt::format("{} (not connected)", *selected) : *selected,
                         true));
  }
  return menu;
}

Menu menu_from(const MenuInputs& in) {
  Menu menu;
  for (RowKind kind : tray_menu_rows(in.offered_version.has_value(), in.notice_pending)) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new RowKind that has no item.
    switch (kind) {
      case RowKind::open_app: menu.push_back(item("open_app", "Open ZidiVar")); break;
      case RowKind::update_available:
        // tray_menu_rows gives this row only when a version is offered, so the optional holds a
        // value here.
        menu.push_back(item("update_available", fmt::format("ZidiVar {} is available\u2026", *in.offered_version)));
        break;
      case RowKind::quick_note: menu.push_back(item("quick_note", "Quick note\u2026")); break;
      case RowKind::view_history: menu.push_back(item("view_history", "View History\u2026")); break;
      case RowKind::recent:
        // The parent row has no id because handle_tray_menu_event acts on the entries inside the
        // submenu. The microphone row works the same way.
        menu.push_back(MenuItem{.text = "Recent transcriptions", .submenu = recent_submenu(in.recent)});
        break;
      case RowKind::help: menu.push_back(item("help", "Help\u2026")); break;
      case RowKind::about: menu.push_back(item("about", about_row_label(in.offered_version))); break;
      case RowKind::microphone:
        menu.push_back(MenuItem{.text = "Microphone", .submenu = microphone_submenu(in.devices, in.selected_mic)});
        break;
      // The two mode rows compare one value with different modes, so they can never both be
      // ticked.
      case RowKind::mode_live: menu.push_back(check("mode_live", "Live", in.mode == DictationMode::instant)); break;
      case RowKind::mode_polished:
        menu.push_back(check("mode_polished", "Polished", in.mode == DictationMode::flow));
        break;
      case RowKind::punctuation:
        menu.push_back(check("punctuation", "Keep the punctuation the model adds", in.punctuation));
        break;
      case RowKind::spoken_punctuation:
        menu.push_back(check("spoken_punctuation", "Format as I speak", in.spoken_punctuation));
        break;
      case RowKind::pill_always_on:
        menu.push_back(check("pill_always_on", "Always show the dictation bar", in.pill_pinned));
        break;
      case RowKind::keep_listening:
        // Ticked at 0, the same test that handle_tray_menu_event inverts when the row is clicked.
        menu.push_back(check("keep_listening", "Keep listening until I stop", in.silence_ms == 0));
        break;
      case RowKind::reset_pill_position:
        menu.push_back(item("reset_pill_position", "Reset dictation bar position"));
        break;
      case RowKind::recover_text:
        menu.push_back(item("recover_text", "Recover the text ZidiVar couldn't type"));
        break;
      case RowKind::end_dictation: menu.push_back(item("end_dictation", "End dictation")); break;
      case RowKind::cancel_dictation: menu.push_back(item("cancel_dictation", "Cancel dictation (discard)")); break;
      case RowKind::quit: menu.push_back(item("quit", "Quit ZidiVar")); break;
      case RowKind::separator_after_recent:
      case RowKind::separator_after_about:
      case RowKind::separator_after_settings:
      case RowKind::separator_before_recover:
      case RowKind::separator_before_dictation:
      case RowKind::separator_before_quit: menu.push_back(separator()); break;
    }
  }
  return menu;
}

MenuInputs read_menu_inputs(platform::App& app) {
  StateRegistry& state = app.state();
  MenuInputs in;
  // Only the few rows the menu shows are taken out of the ring, not the whole History.
  in.recent = state.state<history::History>().with([](const history::HistoryRing& ring) { return recent_rows(ring); });
  // The set of neighbours or this hook may be missing; then no version is offered, the update row
  // is left out and the About row keeps its plain label.
  if (auto neighbours = tray_neighbours(); neighbours && neighbours->offered_version) {
    in.offered_version = neighbours->offered_version(app);
  }
  in.pill_pinned = pill_pinned(state);
  in.silence_ms = state.state<settings::SilenceMs>().get();
  in.mode = state.state<settings::DictationModeState>().get();
  in.punctuation = state.state<settings::Punctuation>().load();
  in.spoken_punctuation = state.state<settings::TransformState>().get().spoken_punctuation;
  // The lambda returns by value, so the menu is built from a copy of the list and not from the
  // shared state.
  in.devices = state.state<TrayMics>().with([](const TrayMicsState& mics) { return mics.devices; });
  in.selected_mic = state.state<SelectedMic>().get();
  in.notice_pending = notice_pending(app);
  return in;
}

std::expected<Menu, std::string> build_tray_menu(platform::App& app) { return menu_from(read_menu_inputs(app)); }

void refresh_tray_menu(platform::App& app) {
  // The state is read when the task runs, not when it is posted, so changes made in between are
  // included. The task holds app by reference, so the App must still exist when it runs.
  const bool posted = app.post([&app] {
    // Looked up inside the task, because the icon may have gone since the refresh was asked for.
    platform::Tray* icon = app.tray(tray_id);
    if (icon == nullptr) {
      log::warn(tray_target, "refresh_tray_menu: tray '{}' not found", tray_id);
      return;
    }
    auto menu = build_tray_menu(app);
    if (!menu) {
      log::warn(tray_target, "refresh_tray_menu: build failed: {}", menu.error());
      return;
    }
    if (auto set = icon->set_menu(std::move(*menu)); !set) {
      log::warn(tray_target, "refresh_tray_menu: set_menu failed: {}", set.error());
    }
  });
  // Only a debug line, since a refresh asked for during shutdown is ordinary and there is no menu
  // left to keep current.
  if (!posted) log::debug(tray_target, "refresh_tray_menu: the event loop has ended; the menu stays as it was");
}

namespace {

// Held in the App's own registry, so the refresher that reaches the App ends
// with it: a rebuild asked for after that App is gone (the next App of a
// process that makes several) must not reach it.
struct RefresherLifetime {
  static constexpr std::string_view type_name = "zidivar_lib::tray::RefresherLifetime";
  ~RefresherLifetime() { set_menu_refresher({}); }
};

}  // namespace

void install_menu_refresher(platform::App& app) {
  // Managed before the refresher is set, so a refresher that refers to this App is never installed
  // without the object that clears it.
  app.state().manage_late<RefresherLifetime>();
  // The registry passed in is ignored; the captured App is the one whose menu is rebuilt.
  set_menu_refresher([&app](StateRegistry&) { refresh_tray_menu(app); });
}

bool pill_pinned(StateRegistry& state) {
  // Read both for the row's tick and, inverted, as the new value when that row is clicked.
  return state.state<pill::PillController>().with([](const pill::PillModel& m) { return m.pinned; });
}

}  // namespace zidivar_lib::tray
