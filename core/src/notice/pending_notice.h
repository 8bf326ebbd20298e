#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::notice {

// The words of one dictation that were not typed where the user dictated:
// what the pill said, the recovery card's headline and detail, and the
// History row that holds them.
struct DeliveryNotice {
  std::string message;
  std::string headline;
  std::optional<std::string> detail;
  bool fault = false;  // typing really failed, not withheld by rule
  std::string row;
  // Typing stopped part-way: what did not arrive, which Copy gives instead of
  // the row's whole text. Held in memory only, and gone with the notice.
  std::optional<std::string> not_typed;
};

struct PendingNotice : Locked<std::shared_ptr<const DeliveryNotice>> {
  static constexpr std::string_view type_name = "zidivar_lib::notice::PendingNotice";
};

}  // namespace zidivar_lib::notice
