/*
 * Maps the id of a clicked tray row to one action and runs the ordered shutdown. The ids are the
 * strings the menu builder gives its rows, so the two must change together. Some actions are
 * reached through the hooks of tray_neighbours(), where both the set and a single hook may be
 * absent and are tested before use. Quit starts from the tray menu or, on a desktop without a
 * tray, from closing the main window; both run quit_zidivar, which empties the session slot before
 * anything is saved and exits last.
 */
#include "tray/events.h"

#include <future>
#include <memory>
#include <utility>

#include "audio/listen_session.h"
#include "commands/quick_settings.h"
#include "history/ring.h"
#include "history/saver.h"
#include "history/state.h"
#include "inject/clipboard.h"
#include "inject/paste.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "machine/machine.h"
#include "machine/trigger.h"
#include "route/route_commands.h"
#include "settings/persist_seam.h"
#include "pill/state.h"
#include "settings/state.h"
#include "tray/main_window.h"
#include "tray/menu.h"
#include "tray/mics.h"
#include "tray/neighbours.h"
#include "worker/finishing.h"

namespace zidivar_lib::tray {
namespace {

// Both prefixes must match the ids built in recent_submenu and microphone_submenu; what follows
// them is the History id or the device name.
constexpr std::string_view recent_prefix = "recent_";
constexpr std::string_view mic_prefix = "mic_dev:";

void not_built(const std::string& id) {
  log::warn(tray_target, "tray: '{}' has no owner in this build yet", id);
}

void show_help_window(platform::App& app) {
  platform::Window* help = app.window("help");
  if (help == nullptr) {
    log::warn(tray_target, "show_help_window: no window labelled '{}'", "help");
    return;
  }
  (void)help->unminimize();
  (void)help->show();
  (void)help->set_focus();
}

void quick_note(platform::App& app) {
  auto neighbours = tray_neighbours();
  if (!neighbours || !neighbours->open_notes_window) return not_built("quick_note");
  if (auto opened = neighbours->open_notes_window(app); !opened) {
    log::warn(tray_target, "tray: quick note could not be opened — {}", opened.error());
  }
}

// The worker is waited for on a thread of its own, so a device that never
// returns holds Quit up for at most `quit_listen_wait`.
void cancel_running_session(std::shared_ptr<ListenSession> session) {
  // Shared between both sides, because the wait below can time out while the thread still has to
  // set the value. A future taken from a promise, unlike one from std::async, does not block when
  // it is destroyed.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  auto started = spawn_thread("zidivar-quit-cancel", [session = std::move(session), ended] {
    (void)audio::cancel_listen_session(*session);
    ended->set_value();
  });
  // Without a thread nothing would ever set the promise, and the wait would just run out its full
  // time.
  if (!started) {
    log::warn(tray_target, "quit: the dictation's worker could not be waited for ({}); quitting anyway",
              started.error().message());
    return;
  }
  if (done.wait_for(quit_listen_wait) != std::future_status::ready) {
    log::warn(tray_target, "quit: the dictation's worker did not stop within {} s; quitting anyway",
              quit_listen_wait.count());
  }
}

}  // namespace

void copy_recent_transcription(platform::App& app, std::string_view row_id) {
  // found points into this vector, so rows has to stay alive until the text has been copied.
  const std::vector<history::HistoryEntry> rows = history::history_snapshot(app.state().state<history::History>());
  const history::HistoryEntry* found = nullptr;
  // Searched from the back, the same direction in which recent_rows fills the submenu.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->kind == history::HistoryEntryKind::transcription && row->id == row_id) {
      found = &*row;
      break;
    }
  }
  if (found == nullptr) {
    log::warn(tray_target, "copy_recent_transcription: recent transcription no longer in history");
    return;
  }
  // The text comes from the History row, not from the menu label, which may be shortened.
  if (auto copied = inject::copy_to_clipboard(found->text); !copied) {
    log::warn(tray_target, "clipboard write failed: {}", copied.error());
    return;
  }
  log::info(tray_target, "copied a recent transcription to the clipboard");
}

void quit_zidivar(platform::App& app, std::string_view from) {
  StateRegistry& state = app.state();
  log::info(tray_target, "quit requested from {}", from);
  // Taking the session out leaves the slot null, so a second quit request finds nothing to cancel.
  std::shared_ptr<ListenSession> session =
      state.state<AudioSession>().with([](std::shared_ptr<ListenSession>& slot) { return std::exchange(slot, nullptr); });
  if (session) {
    log::info(tray_target, "quit: cancelling the dictation still in progress");
    cancel_running_session(std::move(session));
    // The error row and the queued reports are filed before history_save, so that the saved
    // History can include them.
    machine::file_session_failure(app, machine::current_session(app), std::string(quit_while_recording_sentence));
  }
  worker::flush_pending_reports(app);
  if (auto neighbours = tray_neighbours(); neighbours && neighbours->record_main_window_mode) {
    neighbours->record_main_window_mode(app);
  }
  // Must precede exit, as must the save after it. The save's result is ignored, so a failed write
  // does not keep the program running.
  inject::restore_clipboard_before_exit(state);
  (void)history::history_save(state);
  app.exit(0);
}

void handle_tray_menu_event(platform::App& app, const std::string& id) {
  StateRegistry& state = app.state();
  const std::string_view key = id;
  auto neighbours = tray_neighbours();
  if (key == "open_app") return route::navigate_to_route(app, route::Route::home);
  if (key == "view_history" || key == "recover_text") return route::navigate_to_route(app, route::Route::history);
  if (key == "about" || key == "update_available") return route::navigate_to_route(app, route::Route::about);
  if (key == "quick_note") return quick_note(app);
  if (key == "help") return show_help_window(app);
  // The two placeholder rows share the prefix but name no History row; without the exclusion
  // "recent_hint" would be looked up as id "hint". A real row such as "recent_42" yields "42".
  if (key.starts_with(recent_prefix) && key != "recent_hint" && key != "recent_empty") {
    return copy_recent_transcription(app, key.substr(recent_prefix.size()));
  }
  if (key == "mic_default") return commands::apply_selected_mic(state, std::nullopt);
  // Everything after the prefix is the device name, so a name that itself contains a colon arrives
  // whole.
  if (key.starts_with(mic_prefix)) return commands::apply_selected_mic(state, std::string(key.substr(mic_prefix.size())));
  // These rows are disabled status lines; they are accepted here so that they do not reach the
  // warning at the end.
  if (key == "mic_looking" || key == "mic_none") return;
  if (key == "mode_live") return commands::apply_dictation_mode(state, DictationMode::instant);
  if (key == "mode_polished") return commands::apply_dictation_mode(state, DictationMode::flow);
  // The new value is the opposite of the stored setting, not of the tick in the menu, which may be
  // older.
  if (key == "punctuation") return commands::apply_punctuation(state, !state.state<settings::Punctuation>().load());
  if (key == "spoken_punctuation") {
    return commands::apply_spoken_punctuation(state, !state.state<settings::TransformState>().get().spoken_punctuation);
  }
  if (key == "pill_always_on") {
    if (!neighbours || !neighbours->apply_pill_pinned) return not_built(id);
    return neighbours->apply_pill_pinned(app, !pill_pinned(state));
  }
  if (key == "keep_listening") {
    // A silence time of 0 is what the menu ticks as continuous listening. So a stored 1500 passes
    // true to turn it on, and a stored 0 passes false.
    return commands::switch_continuous_listening(state, state.state<settings::SilenceMs>().get() != 0);
  }
  if (key == "reset_pill_position") {
    if (!neighbours || !neighbours->reset_pill_to_default_spot) return not_built(id);
    return neighbours->reset_pill_to_default_spot(app);
  }
  // The row's id carries no session to compare with, so the request goes out unchecked, and so
  // does the cancel below.
  if (key == "end_dictation") return machine::stop_listening(app, machine::source_tray, machine::SessionCheck::unchecked());
  if (key == "cancel_dictation") {
    return machine::cancel_listening(app, machine::source_tray, machine::SessionCheck::unchecked());
  }
  if (key == "quit") return quit_zidivar(app, "tray menu");
  log::warn(tray_target, "unhandled tray menu event: {}", id);
}

void handle_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEventKind::double_click && event.button == platform::MouseButton::left) {
    return show_main_window(app);
  }
  // The pointer reaches the icon before it can click, which gives the microphone list a chance to
  // be renewed before the menu opens.
  if (event.kind == platform::TrayIconEventKind::pointer_entered) refresh_tray_mics(app);
}

bool tray_shown(platform::App& app) {
  const platform::Tray* icon = app.tray(tray_id);
  // An icon can exist without being shown by the desktop, so both are required.
  return icon != nullptr && icon->shown();
}

bool close_quits_without_tray(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::close_requested || window.label() != "main") return false;
  if (tray_shown(app)) return false;
  // Set before quitting, so the close itself is held back and quit_zidivar decides when the
  // program ends.
  event.prevent_close = true;
  quit_zidivar(app, "the main window (no tray on this desktop)");
  return true;
}

}  // namespace zidivar_lib::tray
