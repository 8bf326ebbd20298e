#pragma once
// Whether this copy runs under binary translation. Linux runs the x86-64
// build natively, so the answer here is always "native"; the texts and the
// warning path stay so the start-up logs read the same on every system.
#include <cstdint>
#include <string_view>

namespace zidivar_lib::rosetta {

inline constexpr std::string_view critical_translated_text =
    "You're running the Intel version of ZidiVar on an Apple Silicon Mac, and it cannot run on this Mac. ZidiVar "
    "will now close. Please install the Apple Silicon version instead: its file name ends in aarch64.dmg.";
inline constexpr std::string_view warning_translated_text =
    "You're running the Intel version of ZidiVar on an Apple Silicon Mac. It will close when you start dictating. "
    "Please install the Apple Silicon version instead: its file name ends in aarch64.dmg.";

// 0 native, 1 translated, 2 unknown.
std::uint8_t proc_translated();

// The information line for an answer.
std::string_view information_text(std::uint8_t answer);

// The third step of start-up: logs the answer; when translated, warns on
// standard error and shows the warning alert on its own thread without waiting.
void translation_check(std::uint8_t answer);

}  // namespace zidivar_lib::rosetta
