#pragma once
// Reading and clearing the one pending notice, and its four commands. Every
// reader goes through `pending`, so a notice never outlives the History row
// that holds its words.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "notice/pending_notice.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::notice {

inline constexpr std::string_view target = "zidivar_lib::notice";
inline constexpr std::string_view words_gone_sentence = "Those words are no longer in History.";
inline constexpr std::string_view copy_not_scheduled = "the clipboard write could not be scheduled";

enum class PendingKind { pending, nothing, cleared };
struct PendingRead {
  PendingKind kind = PendingKind::nothing;
  DeliveryNotice notice;  // a copy, when pending
};

// The notice, when its row is still in History; a notice whose row has gone
// is dropped here, and the recovery window hidden. Takes the notice's lock,
// then History's.
PendingRead pending(platform::App& app);

// Clears the notice only if it names `row`; then the tray and the recovery
// window follow.
void clear_notice_for_row(platform::App& app, std::string_view row);

nlohmann::ordered_json to_json(const DeliveryNotice& notice);

// The commands.
nlohmann::ordered_json get_pending_notice(CommandContext& context);
void clear_pending_notice(CommandContext& context, std::string row);
// On the blocking pool: the row's words on the clipboard, then the notice cleared.
std::expected<void, std::string> copy_notice_text(CommandContext& context, std::string row);
std::expected<void, std::string> copy_notice_text_failed(std::string_view why);
void show_notice_row(CommandContext& context, std::string row);

}  // namespace zidivar_lib::notice
