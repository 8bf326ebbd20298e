#pragma once
// The words a failed delivery is told in, and the one notice the program
// keeps of the latest dictation whose words were not typed.
#include <optional>
#include <string>

#include "notice/pending_notice.h"
#include "verdict/verdict.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::notice {

// The long sentence, when the failure has one.
std::optional<std::string> delivery_notice_text(const verdict::DictationFailure& failure);

struct NoticeCard {
  std::string headline;
  std::optional<std::string> detail;
  bool fault = false;
  std::optional<std::string> not_typed;  // typing stopped part-way: the characters that did not arrive
};
// The recovery card, when the failure has one.
std::optional<NoticeCard> notice_headline(const verdict::DictationFailure& failure);

// Replaces whatever notice there was.
void set_pending_notice(platform::App& app, const std::string& sentence, const NoticeCard& card,
                        const std::string& row);
// The tray's menu rebuilt, then `zidivar://notice` with no payload to every window.
void announce_notice(platform::App& app);

}  // namespace zidivar_lib::notice
