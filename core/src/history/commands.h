#pragma once
// The History page's commands: the list, its bounds and persistence,
// deletions that say what is still on disk, names, and the file's folder.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/state.h"
#include "lib/dispatch.h"
#include "platform/file_manager.h"

namespace zidivar_lib::history {

// What the delivery code does about a notice that names a row. Installed by
// the delivery subsystem; until then there is no notice to clear.
struct NoticeHooks {
  std::function<void(StateRegistry&, std::string_view row_id)> clear_notice_for_row;
  std::function<void(StateRegistry&)> reconcile_failure_window;
};
void set_notice_hooks(NoticeHooks hooks);
void clear_notice_for_row(StateRegistry& state, std::string_view row_id);

// History's destructive commands answer the main window only.
inline constexpr std::string_view wrong_window_sentence =
    "History can only be changed from the main window. Nothing has been deleted.";
bool notice_hooks_installed();

// How long clear_history waits for clips still on their way to the disk.
inline constexpr std::chrono::milliseconds clear_waits_for_clips{2000};

nlohmann::ordered_json get_history(History& history);
nlohmann::ordered_json get_history_heard(History& history);
std::optional<std::string> get_history_disk_warning(CommandContext& context);
std::uint32_t set_history_size(CommandContext& context, std::uint32_t size);
void set_history_unlimited(CommandContext& context, bool unlimited);
std::expected<nlohmann::ordered_json, std::string> set_persist_history(CommandContext& context, bool enabled);
std::expected<nlohmann::ordered_json, std::string> set_persist_history_failed(std::string_view why);
std::optional<std::string> clear_history(CommandContext& context);
std::optional<std::string> delete_history_entry(CommandContext& context, std::string id);
std::expected<nlohmann::ordered_json, std::string> set_history_entry_name(CommandContext& context, std::string id,
                                                                        std::string name);
std::expected<nlohmann::ordered_json, std::string> set_history_entry_name_failed(std::string_view why);
std::expected<nlohmann::ordered_json, std::string> reveal_history_file(platform::FileManager& file_manager);

// Brings the history file into line after rows were removed: the lines of
// what still holds deleted text, and how many staging copies went.
struct AfterDelete {
  std::vector<std::string> lines;
  std::uint64_t staging_removed = 0;
};
AfterDelete save_history_after_delete(StateRegistry& state);

// One row as the page receives it.
nlohmann::ordered_json history_entry_view(const HistoryEntry& row);

}  // namespace zidivar_lib::history
