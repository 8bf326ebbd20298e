/*
 * Connects the web UI's update calls to the updater and the settings. Checking, downloading and
 * installing first ask check_update_window about the calling window and stop at its refusal;
 * reading the state and switching the automatic check do not ask. The updater does the work and
 * its view or refusal is handed back as it is. The failed variants answer for a task that gave no
 * result, in the same result type as the command they belong to.
 */
#include "commands/update_commands.h"

#include "lib/app_state.h"
#include "settings/persist_seam.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"

namespace zidivar_lib::commands {

updater::UpdateView get_update_state(CommandContext& context) { return updater::current_update_view(context.state); }

std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update(CommandContext& context) {
  // Asked before the options are built, so a refused window starts no check and gets the refusal
  // as its error.
  if (auto refusal = updater::check_update_window(context.window)) return std::unexpected(*refusal);
  return updater::check_for_update_task(context.state, updater::program_check_options(context.state, &context.runtime));
}

std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update_failed(std::string_view why) {
  // The reason goes to the log alone; the caller sees only the refusal for the internal code.
  log::warn(commands_target, "check_for_update: the blocking task failed ({})", why);
  return std::unexpected(updater::update_refusal_message(updater::UpdateRefusalCode::internal));
}

void set_update_auto_check(CommandContext& context, bool enabled) {
  // Stored before the save, because persist_settings is given only the shared state and not the
  // new value.
  context.state.state<UpdateAutoCheck>().store(enabled);
  // A failed save shows in the settings save banner; the value stays set for this run.
  settings::persist_settings(context.state);
}

std::expected<updater::UpdateView, updater::UpdateRefusal> download_update(CommandContext& context,
                                                                           std::uint64_t candidate_id) {
  if (auto refusal = updater::check_update_window(context.window)) return std::unexpected(*refusal);
  return updater::download_update_task(context.state, candidate_id,
                                       updater::program_download_options(context.state, &context.runtime));
}

std::expected<updater::UpdateView, updater::UpdateRefusal> download_update_failed(std::string_view why) {
  log::warn(commands_target, "download_update: the blocking task failed ({})", why);
  return std::unexpected(updater::update_refusal_message(updater::UpdateRefusalCode::internal));
}

std::expected<updater::UpdateView, updater::UpdateRefusal> install_update(CommandContext& context,
                                                                          std::uint64_t candidate_id) {
  if (auto refusal = updater::check_update_window(context.window)) return std::unexpected(*refusal);
  return updater::install_kept_update(context.state, candidate_id, updater::program_install_options(context.state));
}

std::expected<updater::UpdateView, updater::UpdateRefusal> install_update_failed(std::string_view why) {
  log::warn(commands_target, "install_update: the blocking task failed ({})", why);
  return std::unexpected(updater::update_refusal_message(updater::UpdateRefusalCode::internal));
}

}  // namespace zidivar_lib::commands
