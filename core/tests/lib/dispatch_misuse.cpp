// Registrations that break the command table. Each is compiled on its own by
// a test that expects the build to refuse it with the named reason.
#include <cstdint>
#include <expected>
#include <string>

#include "lib/dispatch.h"

namespace zidivar_lib {

void misuse(Dispatcher& commands) {
#if defined(MISUSE_wrong_type)
  commands.add<"set_silence_ms">([](int) {});  // the table says u32
#elif defined(MISUSE_argument_count)
  commands.add<"set_pill_position">([](std::int32_t) {});  // the table lists x and y
#elif defined(MISUSE_unknown_name)
  commands.add<"get_notez">([] {});
#elif defined(MISUSE_reply_form)
  commands.add<"open_main_window">([] { return 1; });  // the table answers null
#elif defined(MISUSE_refusal)
  commands.add<"set_silence_ms">([](std::uint32_t) -> std::expected<void, std::string> { return {}; });
#elif defined(MISUSE_abnormal_reply)
  commands.add<"read_recording">([](std::string) -> std::expected<Bytes, std::string> { return Bytes{}; });
#endif
}

}  // namespace zidivar_lib
