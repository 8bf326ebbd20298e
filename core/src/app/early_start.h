#pragma once
// What runs before the rest of the program is loaded: the processor check,
// logging, and the speech model's load on its own thread. The executable holds
// only this, the speech engine and the ground, so the load begins before the
// dynamic linker has met a single GUI library.
#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "cpu_floor/cpu_floor.h"
#include "lib/state_registry.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib {

// Start-up's steps 1 to 3: a processor without a required feature is refused,
// logging starts, and a translated process is told so.
void run_early_steps(const cpu_floor::CpuFeatures& features, std::uint8_t (*translated)());

// The early steps' outcome, handed to the rest of the program.
struct EarlyStart {
  std::span<const unsigned char> builtin_model;
  std::shared_ptr<const transcribe::ModelHost> model_host;
  std::shared_ptr<transcribe::EarlyModelLoad> model_load;
  // Where the host's start availability goes once the pill exists; nowhere until then.
  std::shared_ptr<Locked<std::function<void(transcribe::StartAvailability)>>> pill_update =
      std::make_shared<Locked<std::function<void(transcribe::StartAvailability)>>>();
  // The main thread's signal mask before the early start held back the quit
  // signals: one that came before the shell could catch it would end the
  // process mid-load, leaving the load's crash marker behind.
  sigset_t signal_mask_before{};
};

// The early steps, then the load of the model the settings file selects.
// SIGTERM and SIGINT wait until `release_quit_signals`.
EarlyStart begin_early_start(std::span<const unsigned char> builtin_model);

// Once the shell catches the quit signals: one that came meanwhile arrives now.
void release_quit_signals(const EarlyStart& early);

}  // namespace zidivar_lib
