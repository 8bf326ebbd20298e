#include "app/early_start.h"

#include <pthread.h>

#include <string>

#include "diag/diag.h"
#include "lib/log.h"
#include "lib/logger.h"
#include "lib/read_file.h"
#include "lib/threads.h"
#include "platform/paths.h"
#include "rosetta/rosetta.h"
#include "settings/file.h"
#include "settings/record.h"
#include "transcribe/builtin_model.h"
#include "transcribe/speech_gate.h"

namespace zidivar_lib {
namespace {

// The selection as the settings file holds it, read without the settings
// load's repairs, which come later: any doubt means the built-in model, and
// start-up loads the right one should the settings load decide otherwise.
std::optional<std::string> saved_model_id() {
  const std::optional<std::filesystem::path> path = settings::settings_path();
  if (!path) return std::nullopt;
  const auto bytes = read_file(*path, settings::settings_file_cap);
  if (!bytes) return std::nullopt;
  const auto record = settings::settings_from_json(*bytes);
  return record ? record->model : std::nullopt;
}

}  // namespace

void run_early_steps(const cpu_floor::CpuFeatures& features, std::uint8_t (*translated)()) {
  if (translated == nullptr) translated = rosetta::proc_translated;
  // 1. A processor without a required feature is refused before anything else starts.
  cpu_floor::enforce_processor_floor(features, translated);
  // 2, 3.
  logging::init_logging(diag::log_intake());
  rosetta::translation_check(translated());
  log::info("zidivar_lib::transcribe", "transcribe: the built-in speech model is {}",
            transcribe::builtin_model_description());
}

EarlyStart begin_early_start(std::span<const unsigned char> builtin_model) {
  EarlyStart early;
  // Before any thread starts, so every thread started meanwhile holds them back too.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, &early.signal_mask_before);
  set_current_thread_name("main");
  mark_main_thread();
  run_early_steps(cpu_floor::detected_features(), nullptr);
  early.builtin_model = builtin_model;
  early.model_host = transcribe::make_model_host(
      platform::data_dir_from_environment(), builtin_model, transcribe::program_speech_detector(),
      [relay = early.pill_update](transcribe::StartAvailability start) {
        // Called outside the lock: the pill's update may post to the main thread.
        if (const auto to_pill = relay->get()) to_pill(start);
      });
  early.model_load = transcribe::begin_model_load(early.model_host, saved_model_id());
  return early;
}

void release_quit_signals(const EarlyStart& early) { pthread_sigmask(SIG_SETMASK, &early.signal_mask_before, nullptr); }

}  // namespace zidivar_lib
