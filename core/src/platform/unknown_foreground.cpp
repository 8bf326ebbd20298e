/*
 * Stands in where the window in front cannot be known: can_tell answers false, and in_front fails
 * with the reason that was given to make_unknown_foreground.
 */
#include <utility>

#include "platform/foreground.h"

namespace zidivar_lib::platform {
namespace {

class UnknownForeground final : public Foreground {
 public:
  explicit UnknownForeground(std::string why) : why_(std::move(why)) {}
  bool can_tell() override { return false; }
  std::expected<std::optional<WindowInFront>, std::string> in_front() override { return std::unexpected(why_); }

 private:
  std::string why_;
};

}  // namespace

std::shared_ptr<Foreground> make_unknown_foreground(std::string why) {
  return std::make_shared<UnknownForeground>(std::move(why));
}

}  // namespace zidivar_lib::platform
