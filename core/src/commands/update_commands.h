#pragma once
// The update commands of the web UI. Checking is driven from the main window only.
#include <cstdint>
#include <expected>

#include "lib/dispatch.h"
#include "updater/service.h"

namespace zidivar_lib::commands {

updater::UpdateView get_update_state(CommandContext& context);
std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update(CommandContext& context);
// What a check whose task ended without an answer rejects with.
std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update_failed(std::string_view why);
void set_update_auto_check(CommandContext& context, bool enabled);
// Starts the download of the offered installer; it goes on in the background.
std::expected<updater::UpdateView, updater::UpdateRefusal> download_update(CommandContext& context,
                                                                           std::uint64_t candidate_id);
std::expected<updater::UpdateView, updater::UpdateRefusal> download_update_failed(std::string_view why);
// Installs the ready update; on success the program restarts.
std::expected<updater::UpdateView, updater::UpdateRefusal> install_update(CommandContext& context,
                                                                          std::uint64_t candidate_id);
std::expected<updater::UpdateView, updater::UpdateRefusal> install_update_failed(std::string_view why);

}  // namespace zidivar_lib::commands
