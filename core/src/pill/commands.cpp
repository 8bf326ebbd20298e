/*
 * Carries out the pill's user commands: moving and resetting it, pinning, the slot, the keycaps
 * and the page's sync messages. Most changes go through pill_update, are then saved, and are
 * answered with a snapshot taken afterwards, so the page receives the state that resulted. The
 * saved position is kept apart from the pill model in its own settings entry. Several commands
 * also work when no application is registered, using the state registry alone.
 */
#include "pill/commands.h"

#include "commands/notes_window.h"
#include "failwin/window.h"
#include "lib/app_handle.h"
#include "lib/log.h"
#include "pill/geometry.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "settings/persist_seam.h"
#include "settings/state.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::pill {
namespace {

constexpr std::string_view target = "zidivar_lib::commands";

// The running application; none in a process whose set-up registered none.
platform::App* app_of(StateRegistry& state) {
  auto* handle = state.try_state<AppHandle>();
  return handle ? handle->app : nullptr;
}

// Built in one with() call, so the revision and the face come from the same moment, which
// activate_pill_slot relies on.
PillSnapshot snapshot_of(StateRegistry& state) {
  return state.state<PillController>().with([](const PillModel& m) { return current_pill_snapshot(m); });
}
Json snapshot_reply(StateRegistry& state) { return to_json(snapshot_of(state)); }

// The refusal form of the slot reply: "result" is "declined" and "decline" holds a short code. A
// successful click answers "performed" without that second key.
Json declined(std::string_view why) {
  Json out;
  out["result"] = "declined";
  out["decline"] = why;
  return out;
}

}  // namespace

void set_pill_position(CommandContext& context, std::int32_t x, std::int32_t y) {
  log::debug(target, "settings: pill_position = ({}, {})", x, y);
  auto& saved = context.state.state<settings::PillPosition>();
  saved.x.set(x);
  // Stays empty when there is no application, no overlay window or no monitor list, and the y
  // conversion below then has to work without screens.
  std::vector<platform::Monitor> monitors;
  if (auto* handle = context.state.try_state<AppHandle>()) {
    platform::App& app = *handle->app;
    if (app.window("overlay") != nullptr) {
      if (auto listed = app.available_monitors()) monitors = std::move(*listed);
    }
  }
  // x is stored as it came, but y goes through a conversion that depends on the monitors, so the
  // saved y need not equal the window's y.
  saved.y.set(saved_y_for_window(x, y, monitors));
  (void)settings::persist_settings(context.state);
}

void reset_pill_to_default_spot(platform::App& app) {
  auto& saved = app.state().state<settings::PillPosition>();
  // Cleared instead of set to zero, because 0 is a coordinate the pill can really be dragged to.
  saved.x.set(std::nullopt);
  saved.y.set(std::nullopt);
  (void)settings::persist_settings(app.state());
  // The cleared position is already saved by now, so the reset holds even when there is no window
  // to move.
  if (platform::Window* overlay = app.window("overlay")) {
    if (auto moved = move_overlay_to_default_spot(app, *overlay); !moved)
      log::warn(target, "overlay: could not move the pill to its default spot: {}", moved.error());
    // Must follow the move, since the failure window is placed by where the pill is.
    failwin::move_failure_window_with_pill(app);
  }
  log::info(target, "overlay: the user reset the pill position, back to the default spot");
  // Sent with or without an overlay window, so a reset also summons the pill.
  pill_update(app, Summoned{});
}

void reset_pill_position(CommandContext& context) {
  // Without an application nothing happens at all, and the saved position is kept.
  if (platform::App* app = app_of(context.state)) reset_pill_to_default_spot(*app);
}

void note_pill_gesture(focus_diag::PillGesture& gesture, std::string kind) {
  focus_diag::note_pill_gesture(gesture, kind);
}

Json sync_pill(CommandContext& context, std::string renderer_id) {
  log::debug(target, "pill: renderer {} synced", renderer_id);
  // The update comes before the snapshot, so the reply already includes whatever the sync changed.
  pill_update(context.state, RendererSynced{std::move(renderer_id)});
  return snapshot_reply(context.state);
}

void pill_rendered(CommandContext& context, std::string renderer_id, std::uint64_t revision) {
  pill_update(context.state, Rendered{std::move(renderer_id), revision});
}

Json apply_pill_pinned(platform::App& app, bool pinned) {
  log::info(target, "settings: pill pinned = {}", pinned);
  // Comes first so that the rebuilt tray menu, the save and the reply all follow the change.
  pill_update(app, PinnedSet{pinned});
  tray::refresh_tray_menu(app.state());
  (void)settings::persist_settings(app.state());
  return snapshot_reply(app.state());
}

Json set_pill_pinned(CommandContext& context, bool pinned) {
  // With no application the same steps run on the registry below, so a change to one path needs
  // making in the other.
  if (platform::App* app = app_of(context.state)) return apply_pill_pinned(*app, pinned);
  log::info(target, "settings: pill pinned = {}", pinned);
  pill_update(context.state, PinnedSet{pinned});
  tray::refresh_tray_menu(context.state);
  (void)settings::persist_settings(context.state);
  return snapshot_reply(context.state);
}

std::expected<Json, std::string> set_pill_slot(CommandContext& context, std::optional<std::string> action) {
  // Checked before anything is touched, so an unknown action leaves the slot and the settings
  // alone. No action at all is valid and empties the slot.
  if (action && *action != "open-zemopad") return std::unexpected(std::string(not_a_slot_action));
  log::info(target, "settings: pill slot = {}", action ? "open-zemopad" : "(empty)");
  pill_update(context.state, SlotSet{action ? std::optional(SlotAction::open_zemopad) : std::nullopt});
  (void)settings::persist_settings(context.state);
  return snapshot_reply(context.state);
}

Json set_show_shortcut_on_pill(CommandContext& context, bool shown) {
  log::info(target, "settings: pill keycaps shown = {}", shown);
  pill_update(context.state, KeycapsSet{shown});
  (void)settings::persist_settings(context.state);
  return snapshot_reply(context.state);
}

Json activate_pill_slot(CommandContext& context, std::uint64_t expected_pill_revision) {
  const PillSnapshot now = snapshot_of(context.state);
  // The click carries the revision the page was showing. If it was made on revision 7 and the pill
  // is now at 8, it is declined, because the slot may no longer be what the user saw.
  if (now.revision != expected_pill_revision) {
    log::debug(target, "pill slot ignored \u2014 the pill has moved on since that click");
    return declined("stale-pill");
  }
  const auto* rest = std::get_if<RestSnapshot>(&now.face);
  // get_if gives null when the pill shows any face but the resting one, so a busy pill and an
  // unassigned slot both answer "empty".
  if (rest == nullptr || !rest->slot) {
    log::debug(target, "pill slot ignored \u2014 nothing is assigned to it");
    return declined("empty");
  }
  platform::App* app = app_of(context.state);
  // No request: the window comes forward showing what it showed, and a
  // request still waiting for its page is left as it was.
  const auto opened = app ? commands::open_notes_window(*app, std::nullopt)
                          : std::expected<void, std::string>(std::unexpected("no application is running"));
  if (!opened) log::warn(target, "pill slot: the note window could not be opened \u2014 {}", opened.error());
  Json out;
  out["result"] = "performed";
  return out;
}

}  // namespace zidivar_lib::pill
