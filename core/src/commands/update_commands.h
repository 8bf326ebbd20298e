#pragma once
// The update commands of the web UI. Checking is driven from the main window only.
#include <expected>

#include "lib/dispatch.h"
#include "updater/service.h"

namespace zidivar_lib::commands {

updater::UpdateView get_update_state(CommandContext& context);
std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update(CommandContext& context);
// What a check whose task ended without an answer rejects with.
std::expected<updater::UpdateView, updater::UpdateRefusal> check_for_update_failed(std::string_view why);
void set_update_auto_check(CommandContext& context, bool enabled);

}  // namespace zidivar_lib::commands
