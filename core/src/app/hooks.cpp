/*
 * Takes stock of what the set-up wired and logs what it left empty. One list is built from three
 * places: the callables in the set-up steps, the slots other modules keep for themselves, and the
 * machine's own list of neighbours still standing in. The report then walks that list and uses
 * each empty hook's owner to tell a defect from a hook that may wait. Slots are read at the moment
 * of the call, so this has to run after the installers, or a slot filled later reads as empty.
 */
#include "app/hooks.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "deliver/decision.h"
#include "history/commands.h"
#include "lib/log.h"
#include "machine/neighbours.h"
#include "notices/notices.h"
#include "platform/app_access.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "settings/global_shortcut.h"
#include "settings/persist_seam.h"
#include "tray/neighbours.h"
#include "tray/refresh_seam.h"
#include "updater/install.h"
#include "verdict/history_seam.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";

// The member is only tested for being callable, not run. The owner is kept as a view, so a caller
// must pass text that outlives the hook, as the literals below do.
template <class F>
Hook step(std::string name, std::string_view owner, const F& member) {
  return {std::move(name), owner, static_cast<bool>(member)};
}

// A pointer to member picks the neighbour, so one template serves members of different types. With
// no neighbours installed the answer is false for each of them, so a single missing installation
// shows as five empty hooks in the list below.
template <class M>
bool tray_neighbour(M tray::TrayNeighbours::*member) {
  const auto neighbours = tray::tray_neighbours();
  return neighbours && static_cast<bool>((*neighbours).*member);
}

}  // namespace

std::vector<Hook> program_hooks(const SetupSteps& s) {
  std::vector<Hook> hooks = {
      // The set-up's own steps.
      step("set-up: the dictation trigger's installer", "dictation", s.install_dictation_trigger),
      step("set-up: the show-window navigator's installer", "routes", s.install_home_navigator),
      step("set-up: the tray's neighbours' installer", "tray menu", s.install_tray_neighbours),
      step("set-up: the Polished transcription's installer", "dictation", s.install_transcription),
      step("set-up: the notice and recovery window's installer", "recovery window", s.install_notice_hooks),
      step("set-up: the settings, statistics and prompts load", "settings", s.load_persisted_state),
      step("set-up: the speech model load", "speech", s.start_model_load),
      step("set-up: the recordings writer", "history", s.recordings_writer),
      step("set-up: the history saver", "history", s.history_saver),
      step("set-up: the history load", "history", s.load_history),
      step("set-up: the delivery-activity announcer", "delivery", s.delivery_activity_watcher),
      step("set-up: the chunk transcription worker", "dictation", s.chunk_worker),
      step("set-up: the global-shortcut registration", "shortcuts", s.register_shortcut),
      step("set-up: the pill's keycaps", "shortcuts", s.show_shortcut_status),
      step("set-up: the tray menu", "tray menu", s.build_tray_menu),
      step("set-up: the tray menu's events", "tray menu", s.tray_menu_event),
      step("set-up: the tray icon's events", "tray menu", s.tray_icon_event),
      step("set-up: the tray's microphone list", "tray menu", s.refresh_tray_mics),
      step("set-up: the tray menu's refresh", "tray menu", s.refresh_tray_menu),
      step("set-up: the pill's hit-test keeper", "pill", s.pill_hittest_loop),
      step("set-up: the notes vault load", "notes and prompts", s.load_vault),
      step("set-up: the launch-time update check", "updates", s.launch_update_check),
      step("set-up: the update cache tidy", "updates", s.update_cache_tidy),
      step("set-up: the prompt library's validation", "notes and prompts", s.validate_prompt_library),
      // Slots the modules call through.
      {"shortcuts: the dictation trigger", "dictation", dictation_trigger_installed()},
      {"shortcuts: the show-window navigator", "routes", home_navigator_installed()},
      {"settings: the settings saver", "settings", settings::settings_saver_installed()},
      {"delivery: the pill gesture reader", "pill", deliver::pill_gesture_reader_installed()},
      {"delivery: the history filer", "delivery", verdict::history_filer_installed()},
      {"history: the notice hooks", "history", history::notice_hooks_installed()},
      {"tray: the menu refresher", "tray menu", tray::menu_refresher_installed()},
      {"tray: the main window's mode record", "tray menu", tray_neighbour(&tray::TrayNeighbours::record_main_window_mode)},
      {"tray: the offered update version", "updates", tray_neighbour(&tray::TrayNeighbours::offered_version)},
      {"tray: the pill's pinned switch", "pill", tray_neighbour(&tray::TrayNeighbours::apply_pill_pinned)},
      {"tray: the pill's default spot", "pill", tray_neighbour(&tray::TrayNeighbours::reset_pill_to_default_spot)},
      {"tray: the quick note's window", "notes and prompts", tray_neighbour(&tray::TrayNeighbours::open_notes_window)},
      {"about: the live-caption notice", "live captions", notices::live_caption_offered_installed()},
      {"shell: the application for commands", "shell", command_app() != nullptr},
      {"updates: the installation's neighbours", "updates", [] {
         // Two levels must hold: something is installed, and it converts to true itself. The first
         // test keeps the second from dereferencing nothing.
         const auto n = updater::install_neighbours();
         return n && static_cast<bool>(*n);
       }()},
      {"shell: the save dialog", "shell", platform::installed_save_dialog() != nullptr},
      {"shell: the open dialog", "shell", platform::installed_open_dialog() != nullptr},
  };
  const std::vector<std::string_view> standing_in = machine::neighbours_standing_in();
  const auto machine_hook = [&](std::string_view name, std::string_view owner) {
    // Absence from that list counts as filled, so the name must match the machine's spelling
    // exactly; a name the machine does not list reads as filled.
    hooks.push_back({std::string(name), owner, std::ranges::find(standing_in, name) == standing_in.end()});
  };
  machine_hook("machine: the recovery window", "recovery window");
  machine_hook("machine: the Polished transcription", "dictation");
  machine_hook("machine: the caption model check", "live captions");
  machine_hook("machine: the caption engine", "live captions");
  return hooks;
}

std::vector<std::string> report_empty_hooks(const SetupSteps& steps) {
  std::vector<std::string> defects;
  // A vector keeps the owners in the order of their first empty hook. The views stay valid after
  // the hooks are gone because they point at literals.
  std::vector<std::pair<std::string_view, int>> waiting;  // owner, empty hooks
  for (const Hook& hook : program_hooks(steps)) {
    if (hook.filled) continue;
    // Membership in the owner list decides how serious an empty hook is. While that list has no
    // entries, each empty hook is an error and nothing waits.
    if (std::ranges::find(owners_not_built_yet, hook.owner) == owners_not_built_yet.end()) {
      log::error(target, "set-up: {} is empty", hook.name);
      defects.push_back(hook.name);
      continue;
    }
    log::debug(target, "set-up: {} waits for its owner ({})", hook.name, hook.owner);
    auto owner = std::ranges::find(waiting, hook.owner, &std::pair<std::string_view, int>::first);
    // A new owner starts at 0 and the increment below counts this hook, so two empty hooks of one
    // owner end at 2. The iterator is taken from the insertion because growing the vector
    // invalidates the old one.
    if (owner == waiting.end()) owner = waiting.insert(waiting.end(), {hook.owner, 0});
    ++owner->second;
  }
  if (!waiting.empty()) {
    std::string owners;
    // The comma goes in only once there is text before it: two hooks for the pill and one for
    // speech read "pill (2), speech (1)".
    for (const auto& [owner, count] : waiting) owners += fmt::format("{}{} ({})", owners.empty() ? "" : ", ", owner, count);
    log::info(target, "set-up: hooks waiting for owners not built yet: {}", owners);
  }
  if (defects.empty()) log::info(target, "set-up: every hook whose owner is built is filled");
  return defects;
}

}  // namespace zidivar_lib
