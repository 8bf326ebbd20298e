/*
 * Reads, clears and acts on the single pending notice about words that were not typed. pending
 * checks the held notice against History before handing out a copy, and clear_notice_for_row is
 * the shared way to take down a notice by its row. The commands look up the app through the state
 * registry and do nothing, or answer null, when it is not there. Changes are made inside the
 * slot's with call, and the tray, window and event work follows after it has returned.
 */
#include "notice/pending.h"

#include <algorithm>

#include "failwin/window.h"
#include "history/ring.h"
#include "history/state.h"
#include "inject/clipboard.h"
#include "lib/app_handle.h"
#include "lib/log.h"
#include "platform/shell.h"
#include "route/route_commands.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::notice {
namespace {

// Null both when no handle is registered and when the handle holds no app, so callers need one
// test only.
platform::App* app_of(StateRegistry& state) {
  const AppHandle* handle = state.try_state<AppHandle>();
  return handle != nullptr ? handle->app : nullptr;
}

bool row_in_history(StateRegistry& state, const std::string& row) {
  return state.state<history::History>().with([&](const history::HistoryRing& ring) {
    return std::ranges::any_of(ring.rows, [&](const history::HistoryEntry& entry) { return entry.id == row; });
  });
}

}  // namespace

PendingRead pending(platform::App& app) {
  StateRegistry& state = app.state();
  auto* slot = state.try_state<PendingNotice>();
  if (slot == nullptr) return {};
  PendingRead read;
  // The check against History and the reset happen in one with call, so the notice that is dropped
  // is the very one that was checked.
  slot->with([&](std::shared_ptr<const DeliveryNotice>& held) {
    if (!held) return;
    if (row_in_history(state, held->row)) {
      read = {PendingKind::pending, *held};
    } else {
      held.reset();
      read.kind = PendingKind::cleared;
    }
  });
  // The window is hidden only after the slot has been let go. The tray is not refreshed here;
  // get_pending_notice does that for itself.
  if (read.kind == PendingKind::cleared) {
    log::info(target, "notice: the row it named is no longer in History; cleared");
    failwin::hide_failure_window(app);
  }
  return read;
}

void clear_notice_for_row(platform::App& app, std::string_view row) {
  auto* slot = app.state().try_state<PendingNotice>();
  if (slot == nullptr) return;
  const bool cleared = slot->with([&](std::shared_ptr<const DeliveryNotice>& held) {
    // Comparing and resetting together means a newer notice for another row is left alone, even if
    // the caller acts on an old row.
    if (!held || held->row != row) return false;
    held.reset();
    return true;
  });
  // A stale row ends here, without a tray refresh or an event.
  if (!cleared) return;
  log::info(target, "notice: cleared");
  tray::refresh_tray_menu(app.state());
  // The History list's notice goes too, wherever it was dealt with.
  if (auto told = app.emit(events::notice, nullptr); !told)
    log::warn(target, "notice: could not tell the window ({}); it is still pending", told.error());
  failwin::reconcile_failure_window(app, true);
}

nlohmann::ordered_json to_json(const DeliveryNotice& notice) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = notice.message;
  out["headline"] = notice.headline;
  out["detail"] = notice.detail ? nlohmann::ordered_json(*notice.detail) : nlohmann::ordered_json(nullptr);
  out["fault"] = notice.fault;
  out["row"] = notice.row;
  out["not_typed"] = notice.not_typed ? nlohmann::ordered_json(*notice.not_typed) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json get_pending_notice(CommandContext& context) {
  platform::App* app = app_of(context.state);
  if (app == nullptr) return nullptr;
  const PendingRead read = pending(*app);
  // pending has just dropped the notice without touching the tray menu, so the menu is brought up
  // to date here. The caller gets null, the same as when there was no notice.
  if (read.kind == PendingKind::cleared) tray::refresh_tray_menu(context.state);
  if (read.kind != PendingKind::pending) return nullptr;
  return to_json(read.notice);
}

void clear_pending_notice(CommandContext& context, std::string row) {
  if (platform::App* app = app_of(context.state)) clear_notice_for_row(*app, row);
}

std::expected<void, std::string> copy_notice_text(CommandContext& context, std::string row) {
  // Works on a copy of the rows, so the entry found stays valid while the notice and the clipboard
  // are dealt with.
  const std::vector<history::HistoryEntry> rows = history::history_snapshot(context.state.state<history::History>());
  const auto found = std::ranges::find(rows, row, &history::HistoryEntry::id);
  // Covers a row that has gone and a row that is not a transcription; both get the same sentence.
  if (found == rows.end() || found->kind != history::HistoryEntryKind::transcription)
    return std::unexpected(std::string(words_gone_sentence));
  // A text typed part-way: only what did not arrive, so pasting it does not repeat the start.
  std::string words = found->text;
  if (auto* slot = context.state.try_state<PendingNotice>()) {
    slot->with([&](const std::shared_ptr<const DeliveryNotice>& held) {
      // The remainder is used only if the held notice names this row. With the row text "hello
      // world" and not_typed "world", "world" is copied; without a matching notice the whole text
      // is.
      if (held && held->row == row && held->not_typed) words = *held->not_typed;
    });
  }
  {
    // Marked secret, and ordered with the paste's own use of the clipboard.
    auto held = inject::ClipboardLock::hold();
    // A failure returns before the notice is cleared, so the copy can be tried again. The log and
    // the caller get different wordings of the error.
    if (auto written = inject::write_clipboard_text(words); !written) {
      log::warn(target, "notice: the words could not be copied ({}); the notice stays", written.error().log_text());
      return std::unexpected(inject::clipboard_error_message(written.error()));
    }
  }
  log::info(target, "notice: its words were copied");
  // Only now: a notice taken down by a failed copy would leave the words
  // without the one place that offered them.
  if (platform::App* app = app_of(context.state)) clear_notice_for_row(*app, row);
  return {};
}

// The reason passed in is ignored; the caller gets the fixed sentence.
std::expected<void, std::string> copy_notice_text_failed(std::string_view) {
  return std::unexpected(std::string(copy_not_scheduled));
}

void show_notice_row(CommandContext& context, std::string row) {
  platform::App* app = app_of(context.state);
  if (app == nullptr) return;
  // The History page is opened before the notice is cleared, and clearing does nothing if the
  // notice names another row.
  route::navigate_to_route(*app, route::Route::history);
  clear_notice_for_row(*app, row);
}

}  // namespace zidivar_lib::notice
