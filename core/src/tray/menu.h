#pragma once
// The tray menu: its rows in their order, the two submenus, and the rebuild
// that every change the menu shows asks for. The menu is made whole from the
// state each time; the shell's tray replaces only the rows that differ.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices.h"
#include "history/state.h"
#include "lib/app_state.h"
#include "platform/shell.h"

namespace zidivar_lib::tray {

inline constexpr std::string_view tray_id = "zidivar-tray";
inline constexpr std::string_view tray_target = "zidivar_lib::tray";
inline constexpr std::size_t recent_rows_shown = 10;
inline constexpr std::size_t recent_label_scalars = 48;

// The menu's rows; the value is the row's place when every row is present.
enum class RowKind : std::uint8_t {
  open_app = 0,
  update_available = 1,
  quick_note = 2,
  view_history = 3,
  recent = 4,
  separator_after_recent = 5,
  help = 6,
  about = 7,
  separator_after_about = 8,
  microphone = 9,
  mode_live = 10,
  mode_polished = 11,
  punctuation = 12,
  spoken_punctuation = 13,
  separator_after_settings = 14,
  pill_always_on = 15,
  keep_listening = 16,
  reset_pill_position = 17,
  separator_before_recover = 18,
  recover_text = 19,
  separator_before_dictation = 20,
  end_dictation = 21,
  cancel_dictation = 22,
  separator_before_quit = 23,
  quit = 24,
};

// The rows in display order; the update row and the recover row (with its
// separator) only under their conditions.
std::vector<RowKind> tray_menu_rows(bool update_offered, bool notice_pending);

std::string about_row_label(const std::optional<std::string>& offered_version);

// One line, single spaces, at most 48 scalars ("…" ending a shortened one).
std::string recent_label(std::string_view text);

struct RecentRow {
  std::string id;
  std::string text;
};
// The newest transcriptions that were heard, newest first, at most ten.
std::vector<RecentRow> recent_rows(const history::HistoryRing& ring);
platform::Menu recent_submenu(const std::vector<RecentRow>& rows);

// The listed device the stored choice resolves to: by its name, else by the
// name an earlier version stored it under.
std::optional<std::size_t> resolve_mic(const std::vector<audio::InputDeviceEntry>& devices, const std::string& chosen);
platform::Menu microphone_submenu(const std::optional<std::vector<audio::InputDeviceEntry>>& devices,
                                  const std::optional<std::string>& selected);

// Everything the menu shows, read one state at a time.
struct MenuInputs {
  std::vector<RecentRow> recent;
  std::optional<std::string> offered_version;
  bool pill_pinned = false;
  std::uint32_t silence_ms = 0;
  DictationMode mode = DictationMode::flow;
  bool punctuation = true;
  bool spoken_punctuation = false;
  std::optional<std::vector<audio::InputDeviceEntry>> devices;
  std::optional<std::string> selected_mic;
  bool notice_pending = false;
};
platform::Menu menu_from(const MenuInputs& inputs);
MenuInputs read_menu_inputs(platform::App& app);

std::expected<platform::Menu, std::string> build_tray_menu(platform::App& app);

// Any thread: the rebuild runs on the main loop; failures are logged.
void refresh_tray_menu(platform::App& app);

// Points the setting writers' rebuild requests at this application's tray.
void install_menu_refresher(platform::App& app);

}  // namespace zidivar_lib::tray
