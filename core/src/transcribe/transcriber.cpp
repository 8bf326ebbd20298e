#include "transcribe/transcriber.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "lib/events.h"
#include "lib/heap.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/threads.h"
#include "lib/utf8.h"
#include "memcheck/memcheck.h"
#include "models/catalog.h"
#include "models/preflight.h"
#include "redact/redact.h"

namespace zidivar_lib::transcribe {
namespace {

constexpr std::string_view target = "zidivar_lib::transcribe";
constexpr std::string_view memcheck_target = "zidivar_lib::memcheck";

// The file name a load guards with the crash marker: the path's last
// component when it is a plain name in UTF-8.
std::optional<std::string> selected_file_name(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const std::string name = path->filename().native();
  if (name.empty() || name == "." || name == ".." || !utf8::valid(name)) return std::nullopt;
  return name;
}

// Owner-only, as every folder of the data folder; an existing folder is left as it is.
std::error_code make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return {errno, std::system_category()};
}

void log_preflight(const ModelHost& host, std::optional<std::uint64_t> required_mb) {
  const std::optional<std::uint64_t> available = host.available_memory_mb ? host.available_memory_mb() : std::nullopt;
  const memcheck::MemoryVerdict verdict = memcheck::memory_verdict(required_mb, available);
  if (verdict == memcheck::MemoryVerdict::cannot_tell) {
    log::info(target, "transcribe: pre-flight — memory requirement or availability unknown; loading anyway");
    return;
  }
  log::info(target, "transcribe: pre-flight — the model needs about {} MB and {} MB are available ({}); loading anyway",
            *required_mb, *available, memcheck::verdict_name(verdict));
}

// Step 2 of a load: answers whether the marker names the selected model,
// i.e. whether its last load never returned.
bool last_load_crashed(const std::filesystem::path& marker, const std::string& selected) {
  auto content = memcheck::read_crash_marker(marker);
  if (!content) {
    log::warn(memcheck_target, "memcheck: crash marker unreadable ({}); proceeding as if absent",
              content.error().kind_name());
    return false;
  }
  if (!*content) return false;
  if (**content == selected) {
    log::warn(target,
              "transcribe: the last attempt to load the selected model never completed (crash marker present) — "
              "loading the embedded model instead; picking a model in Settings retries");
    return true;
  }
  memcheck::remove_crash_marker(marker);
  return false;
}

// The marker of a guarded load still running, so that a clean exit in the
// middle of it is not taken for a crash at the next start.
struct UnfinishedLoads {
  std::mutex mutex;
  std::optional<std::filesystem::path> marker;
  int running = 0;
};
UnfinishedLoads& unfinished_loads() {
  static auto& loads = *std::make_unique<UnfinishedLoads>().release();
  return loads;
}

}  // namespace

std::string_view start_availability_name(StartAvailability availability) {
  return availability == StartAvailability::ready ? "ready" : "model-loading";
}

nlohmann::ordered_json to_json(const ModelReadyPayload& payload) {
  nlohmann::ordered_json out;
  out["ok"] = payload.ok;
  out["fell_back"] = payload.fell_back;
  out["crashed_last_load"] = payload.crashed_last_load;
  out["multilingual"] = payload.multilingual;
  return out;
}

std::shared_ptr<ModelHost> make_model_host(std::optional<std::filesystem::path> data_dir,
                                           std::span<const unsigned char> builtin_image, DetectorFactory detector,
                                           std::function<void(StartAvailability)> pill_update) {
  auto host = std::make_shared<ModelHost>();
  host->data_dir = std::move(data_dir);
  host->builtin_image = builtin_image;
  host->loader = whisper_loader();
  host->detector = std::move(detector);
  host->available_memory_mb = memcheck::available_memory_mb;
  host->pill_update = std::move(pill_update);
  return host;
}

std::optional<std::filesystem::path> models_dir(const ModelHost& host) {
  if (!host.data_dir) return std::nullopt;
  const std::filesystem::path folder = *host.data_dir / models_folder_name;
  std::error_code error;
  // Above the data folder the folders are the user's own; they keep the usual mode.
  std::filesystem::create_directories(host.data_dir->parent_path(), error);
  if (!error) error = make_private_folder(*host.data_dir);
  if (!error) error = make_private_folder(folder);
  if (error) {
    log::warn("zidivar_lib::settings", "settings: mkdir {} failed: {}", redact::elided_path(folder),
              io_error_text(error));
  }
  return folder;
}

ModelChoice configured_model_path(const ModelHost& host, const std::optional<std::string>& model_id) {
  if (!model_id) return {};
  if (auto plain = models::check_plain_model_id(*model_id); !plain) {
    log::warn("zidivar_lib::commands", "settings: {}; using the embedded model", plain.error());
    return {.path = std::nullopt, .selection_unusable = true};
  }
  const std::optional<std::filesystem::path> folder = models_dir(host);
  if (!folder) return {.path = std::nullopt, .selection_unusable = true};
  return {.path = *folder / *model_id};
}

void PublishGate::open() {
  {
    std::lock_guard guard(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void PublishGate::wait() {
  std::unique_lock guard(mutex_);
  opened_.wait(guard, [this] { return open_; });
}

void spawn_model_load(std::shared_ptr<const ModelHost> host, Transcriber transcriber, std::uint64_t generation,
                      ModelChoice choice, std::shared_ptr<PublishGate> gate) {
  auto started = spawn_thread(std::string(model_load_thread_name),
                              [host = std::move(host), transcriber = std::move(transcriber), generation,
                               choice = std::move(choice), gate = std::move(gate)] {
                                model_load_thread(host, transcriber, generation, choice, gate);
                              });
  if (!started) panic("failed to spawn model-load thread: " + io_error_text(started.error()));
}

void model_load_thread(const std::shared_ptr<const ModelHost>& host, const Transcriber& transcriber,
                       std::uint64_t generation, ModelChoice choice, const std::shared_ptr<PublishGate>& gate) {
  // 1.
  const auto started = std::chrono::steady_clock::now();
  const bool path_given = choice.path.has_value();
  std::optional<std::filesystem::path> path = choice.path;
  const std::optional<std::string> selected = selected_file_name(path);

  // 2. The crash check; without a data folder the load runs unguarded.
  const std::optional<std::filesystem::path> marker =
      host->data_dir ? std::optional(memcheck::crash_marker_path(*host->data_dir)) : std::nullopt;
  bool crashed_last_load = false;
  if (marker && path && selected && last_load_crashed(*marker, *selected)) {
    crashed_last_load = true;
    path.reset();
  }

  // 3. The memory pre-flight informs and never stops a load.
  const std::optional<models::ModelCatalogEntry> entry =
      path && selected ? models::find_catalog_entry(host->data_dir, *selected) : std::nullopt;
  log_preflight(*host, path ? (entry ? entry->resident_mb : std::nullopt)
                            : std::optional<std::uint64_t>(memcheck::builtin_model_resident_mb));

  // 4.
  const bool guarded = path && marker && selected;
  if (guarded) {
    if (auto written = memcheck::write_crash_marker(*marker, *selected); !written) {
      log::warn(memcheck_target,
                "memcheck: could not write the crash marker ({}); a crash during this load will not be detected",
                written.error().kind_name());
    }
    std::lock_guard held(unfinished_loads().mutex);
    unfinished_loads().marker = *marker;
    ++unfinished_loads().running;
  }

  // 5. The selected file.
  std::shared_ptr<const SpeechModel> model;
  if (path) {
    std::error_code error;
    const auto status = std::filesystem::status(*path, error);
    if (error || !std::filesystem::exists(status)) {
      log::warn(target, "transcribe: selected model {} not found; falling back to embedded base",
                redact::elided_path(*path));
    } else {
      log::info(target, "transcribe: loading external model {}", redact::elided_path(*path));
      if (auto loaded = host->loader->load_file(*path)) {
        model = std::move(*loaded);
      } else {
        log::error(target, "transcribe: external model {} failed to load ({}); falling back to embedded base",
                   redact::elided_path(*path), loaded.error());
      }
    }
  }

  // 6. The built-in model, whenever no external one was made.
  bool fell_back = crashed_last_load || choice.selection_unusable;
  const bool external = model != nullptr;
  if (!model) {
    log::info(target, "transcribe: loading embedded ggml-base.en model ({:.1f} MiB)…",
              static_cast<double>(host->builtin_image.size()) / (1024.0 * 1024.0));
    if (auto loaded = host->loader->load_image(host->builtin_image)) {
      model = std::move(*loaded);
    } else {
      log::error(target, "transcribe: embedded model load failed: {}", loaded.error());
    }
    if (path) fell_back = true;
  }

  // The voice-activity model is loaded once per process and shared. Loading it
  // here, before the model is ready, spares the first dictation's listen worker
  // that wait: while it loaded, the microphone's packets went unread, and on a
  // busy machine the packet channel overflowed and the start of the speech was lost.
  if (host->detector) (void)host->detector();

  // 7. Before the generation check, so a stale load leaves no marker behind.
  if (guarded) {
    // Under the lock an exit takes, so the marker is gone whichever comes first.
    std::lock_guard held(unfinished_loads().mutex);
    --unfinished_loads().running;
    if (auto content = memcheck::read_crash_marker(*marker); content && *content && **content == *selected) {
      memcheck::remove_crash_marker(*marker);
    }
  }

  // 8, 9. The check and the hand-over share the model's lock, as a newer load's
  // start bumps the generation and empties it: a stale model never lands.
  ModelReadyPayload payload{.ok = model != nullptr, .fell_back = fell_back, .crashed_last_load = crashed_last_load};
  std::optional<LoadedModel> made;
  if (model) {
    std::optional<models::ModelCatalogEntry> own_entry;
    if (external && selected) own_entry = models::find_catalog_entry(host->data_dir, *selected);
    const bool no_timestamps = own_entry ? own_entry->no_timestamps : false;
    payload.multilingual = model->is_multilingual();
    ModelOrigin origin;
    if (path_given && !fell_back && selected) {
      const std::vector<std::string> recognised = models::recognised_model_ids();
      const bool known = std::ranges::find(recognised, *selected) != recognised.end();
      origin = known ? ModelOrigin{ModelOrigin::Kind::catalog, *selected} : ModelOrigin{ModelOrigin::Kind::unrecognized, {}};
    }
    made = LoadedModel{std::move(origin), std::make_shared<const WhisperEngine>(std::move(model), no_timestamps,
                                                                                 host->detector)};
  }
  const auto stale = [&] {
    const std::uint64_t current = transcriber.generation->load();
    if (current == generation) return false;
    log::info(target, "transcribe: discarding stale model load (generation {}, current {})", generation, current);
    return true;
  };
  const bool landed = transcriber.loaded->with([&](std::optional<LoadedModel>& held) {
    if (transcriber.generation->load() != generation) return false;
    if (made) held = std::move(made);
    return true;
  });
  if (!landed) {
    (void)stale();
    return;
  }
  if (payload.ok) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    log::info(target, "transcribe: model ready in {:.2f}s (fell_back={}, multilingual={})", took.count(), fell_back,
              payload.multilingual);
  } else {
    log::error(target, "transcribe: model load failed (no usable model)");
  }

  // An early load tells nobody until start-up has registered what it filled;
  // start-up may have replaced it with a newer load meanwhile.
  if (gate) {
    gate->wait();
    if (stale()) return;
  }

  // 10.
  transcriber.settled->set(payload);
  (void)events::emit_to_all(model_ready_event, to_json(payload));
  publish_start_availability(*host, transcriber);
  // The load's scratch (the detector's graph set-up, the reads of the file)
  // is freed by now, but this thread's pool would keep it for good.
  heap::give_back_freed_memory();
}

std::shared_ptr<EarlyModelLoad> begin_model_load(std::shared_ptr<const ModelHost> host,
                                                 const std::optional<std::string>& model_id) {
  auto early = std::make_shared<EarlyModelLoad>();
  early->model_id = model_id;
  early->choice = configured_model_path(*host, model_id);
  spawn_model_load(std::move(host), early->transcriber, 0, early->choice, early->gate);
  return early;
}

void start_model_load(StateRegistry& state, std::shared_ptr<const ModelHost> host,
                      const std::optional<std::string>& model_id, const std::shared_ptr<EarlyModelLoad>& early) {
  if (early) {
    state.manage_late<Transcriber>(early->transcriber);
    state.manage_late<ModelHostState>(ModelHostState{std::move(host)});
    const Transcriber& registered = state.state<Transcriber>();
    const std::shared_ptr<const ModelHost>& kept = state.state<ModelHostState>().host;
    const bool same_transcriber = registered.generation == early->transcriber.generation;
    if (!same_transcriber || early->model_id != model_id) {
      // Rare: the file changed between the two reads, or a Transcriber was there already.
      log::info(target, "transcribe: start-up settled on another model than the early load; loading that one");
      const std::uint64_t generation = registered.loaded->with([&](std::optional<LoadedModel>& held) {
        held.reset();
        return registered.generation->fetch_add(1) + 1;
      });
      registered.settled->set(std::nullopt);
      spawn_model_load(kept, registered, generation, configured_model_path(*kept, model_id));
    }
    // An early load nobody registered discards itself rather than speak for another.
    if (!same_transcriber) early->transcriber.generation->fetch_add(1);
    early->gate->open();
    return;
  }
  ModelChoice choice = configured_model_path(*host, model_id);
  state.manage_late<Transcriber>();
  state.manage_late<ModelHostState>(ModelHostState{std::move(host)});
  spawn_model_load(state.state<ModelHostState>().host, state.state<Transcriber>(), 0, std::move(choice));
}

void reload_model(const Transcriber& transcriber, std::shared_ptr<const ModelHost> host, ModelChoice choice) {
  if (host->data_dir) memcheck::remove_crash_marker(memcheck::crash_marker_path(*host->data_dir));
  const std::uint64_t generation = transcriber.generation->fetch_add(1) + 1;
  // The old model is released once no decode holds it any more.
  transcriber.loaded->set(std::nullopt);
  transcriber.settled->set(std::nullopt);
  spawn_model_load(std::move(host), transcriber, generation, std::move(choice));
}

void forget_unfinished_load() {
  UnfinishedLoads& loads = unfinished_loads();
  std::lock_guard held(loads.mutex);
  if (loads.running > 0 && loads.marker) memcheck::remove_crash_marker(*loads.marker);
}

void publish_start_availability(const ModelHost& host, const Transcriber& transcriber) {
  const bool ready = transcriber.loaded->with([](const std::optional<LoadedModel>& m) { return m.has_value(); });
  if (host.pill_update) host.pill_update(ready ? StartAvailability::ready : StartAvailability::model_loading);
}

RemovedPath remove_model_path(const std::filesystem::path& path, std::string_view display) {
  std::error_code error;
  const bool removed = std::filesystem::remove(path, error);
  if (error) return {{std::string(display) + ": " + io_error_text(error)}, false};
  return {{}, removed};
}

}  // namespace zidivar_lib::transcribe
