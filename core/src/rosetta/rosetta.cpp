/*
 * Turns a translation answer into start-up output: one information line for every answer and, for
 * answer 1 alone, a warning on standard error plus an alert on a separate thread. Since
 * proc_translated returns 0 here, passing its result to translation_check ends after the
 * information line.
 */
#include "rosetta/rosetta.h"

#include <cstdio>
#include <string>

#include "lib/log.h"
#include "lib/threads.h"
#include "platform/alert.h"

namespace zidivar_lib::rosetta {
namespace {

constexpr std::string_view target = "zidivar_lib::rosetta";

void rosetta_alert_thread() { platform::show_warning_alert(std::string(warning_translated_text)); }

}  // namespace

std::uint8_t proc_translated() {
  // No translation layer runs this build on Linux: the entry is "missing", which reads as native.
  return 0;
}

std::string_view information_text(std::uint8_t answer) {
  switch (answer) {
    case 0: return "rosetta: this copy runs natively";
    case 1:
      return "rosetta: this is the Intel build running translated on an Apple Silicon Mac; starting the microphone "
             "is known to crash there on macOS 26";
    // Everything except 0 and 1 lands here, so 2 and 7 give the same line.
    default: return "rosetta: could not tell whether this copy runs translated";
  }
}

void translation_check(std::uint8_t answer) {
  log::info(target, "{}", information_text(answer));
  if (answer != 1) return;
  // The precision in %.*s bounds the read by the view's length, and printf takes that precision as
  // an int.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(warning_translated_text.size()), warning_translated_text.data());
  if (!spawn_thread("zidivar-rosetta-alert", rosetta_alert_thread)) {
    log::warn(target, "rosetta: could not show the Intel-build alert");
  }
}

}  // namespace zidivar_lib::rosetta
