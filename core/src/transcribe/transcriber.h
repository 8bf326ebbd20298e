#pragma once
// The speech model the dictation pipeline decodes with. A background thread
// loads the selected model file from the models folder, or the English model
// built into the executable, publishes the outcome and tells the pill whether
// a dictation can start. While a load is in flight no model is held.
//
// A model file that crashes the process while it loads is caught by a marker
// file naming it, written before the load and removed after: a marker that
// still names the selected model at the next load means the last attempt never
// returned, and the built-in model runs instead until the user picks again.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/state_registry.h"
#include "transcribe/decode.h"
#include "transcribe/engine.h"

namespace zidivar_lib::transcribe {

inline constexpr std::string_view model_ready_event = "zidivar://model-ready";
inline constexpr std::string_view model_load_thread_name = "zidivar-model-load";
inline constexpr std::string_view models_folder_name = "models";

// What the pill learns: whether Start can begin a dictation or waits for the model.
enum class StartAvailability { ready, model_loading };
std::string_view start_availability_name(StartAvailability availability);  // "ready", "model-loading"

// The outcome of a finished load.
struct ModelReadyPayload {
  bool ok = false;                 // a model is loaded (the built-in fallback counts)
  bool fell_back = false;          // a model was selected, but the built-in one runs
  bool crashed_last_load = false;  // the selected model was skipped because of the crash marker
  bool multilingual = false;
  bool operator==(const ModelReadyPayload&) const = default;
};
nlohmann::ordered_json to_json(const ModelReadyPayload& payload);

// What the records of a transcription name as its model.
struct ModelOrigin {
  enum class Kind { embedded, catalog, unrecognized };
  Kind kind = Kind::embedded;
  std::string id;  // the catalog id, for `catalog`
  bool operator==(const ModelOrigin&) const = default;
};

struct LoadedModel {
  ModelOrigin origin;
  std::shared_ptr<const SpeechEngine> engine;
};

// Registered shared state; each handle is cloned into every load thread.
struct Transcriber {
  static constexpr std::string_view type_name = "zidivar_lib::transcribe::Transcriber";
  std::shared_ptr<Locked<std::optional<LoadedModel>>> loaded = std::make_shared<Locked<std::optional<LoadedModel>>>();
  std::shared_ptr<Locked<std::optional<ModelReadyPayload>>> settled =
      std::make_shared<Locked<std::optional<ModelReadyPayload>>>();
  // The newest load's number: 0 for the start-up load, one more for every reload.
  std::shared_ptr<Atomic<std::uint64_t>> generation = std::make_shared<Atomic<std::uint64_t>>(0);
};

// What model loading needs of the running application.
struct ModelHost {
  std::optional<std::filesystem::path> data_dir;  // none: the data folder cannot be resolved
  std::span<const unsigned char> builtin_image;    // the model compiled into the executable
  std::shared_ptr<ModelLoader> loader;             // whisper.cpp
  DetectorFactory detector;                        // the decoder's voice-activity detector
  std::function<std::optional<std::uint64_t>()> available_memory_mb;
  // The pill controller's start availability; until the pill is there it goes nowhere.
  std::function<void(StartAvailability)> pill_update;
};

// The host as the running program fills it: whisper.cpp on the processor and
// this machine's free memory.
std::shared_ptr<ModelHost> make_model_host(std::optional<std::filesystem::path> data_dir,
                                           std::span<const unsigned char> builtin_image, DetectorFactory detector,
                                           std::function<void(StartAvailability)> pill_update);

// The host as shared state: the commands that reload or weigh a model reach
// it beside the Transcriber.
struct ModelHostState {
  static constexpr std::string_view type_name = "zidivar_lib::transcribe::ModelHost";
  std::shared_ptr<const ModelHost> host;
};

// The model a load is to run. A selection that gives no usable path (an id
// that is not a plain file name, or no models folder) still counts as a
// selection: the built-in model runs in its place and the outcome says so.
struct ModelChoice {
  std::optional<std::filesystem::path> path;
  bool selection_unusable = false;
  bool operator==(const ModelChoice&) const = default;
};

// The data folder's "models", created (owner-only) when missing; none only
// when the data folder cannot be resolved.
std::optional<std::filesystem::path> models_dir(const ModelHost& host);

// The path of the selected model file; none selected means the built-in model.
ModelChoice configured_model_path(const ModelHost& host, const std::optional<std::string>& model_id);

// Holds a finished load back from publishing its outcome until the program
// that will show it is there; a load with no gate publishes at once.
class PublishGate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Starts the detached "zidivar-model-load" thread; a refused thread ends the program.
void spawn_model_load(std::shared_ptr<const ModelHost> host, Transcriber transcriber, std::uint64_t generation,
                      ModelChoice choice, std::shared_ptr<PublishGate> gate = nullptr);

// The load itself; its results are the transcriber's fields, the event and the pill update.
void model_load_thread(const std::shared_ptr<const ModelHost>& host, const Transcriber& transcriber,
                       std::uint64_t generation, ModelChoice choice, const std::shared_ptr<PublishGate>& gate = nullptr);

// The load of generation 0, begun before the shell and its windows so the
// model is ready as soon as a bare load would make it, for the selection the
// settings file names as the program starts.
struct EarlyModelLoad {
  std::optional<std::string> model_id;
  ModelChoice choice;
  Transcriber transcriber;
  std::shared_ptr<PublishGate> gate = std::make_shared<PublishGate>();
};
std::shared_ptr<EarlyModelLoad> begin_model_load(std::shared_ptr<const ModelHost> host,
                                                 const std::optional<std::string>& model_id);

// Start-up's model step: registers the Transcriber and the host, then starts
// the load of generation 0 for the saved selection. A Transcriber already
// registered is kept, and it is the one this load fills. Given the early load,
// its Transcriber is the one registered and it publishes from now on; had the
// settings load settled on another model, a newer load replaces it.
void start_model_load(StateRegistry& state, std::shared_ptr<const ModelHost> host,
                      const std::optional<std::string>& model_id,
                      const std::shared_ptr<EarlyModelLoad>& early = nullptr);

// Clears the crash marker, empties the transcriber and starts a newer load.
void reload_model(const Transcriber& transcriber, std::shared_ptr<const ModelHost> host, ModelChoice choice);

// The program ends by itself while a load runs: that load did not crash, so
// its marker goes and the next start loads the same model again.
void forget_unfinished_load();

// "ready" when a model is loaded, else "model-loading", to the pill.
void publish_start_availability(const ModelHost& host, const Transcriber& transcriber);

struct RemovedPath {
  std::vector<std::string> leftovers;  // "{display}: {error}" when something stays on disk
  bool removed = false;
};
// Removes one file; a missing file is not removed and leaves no line.
RemovedPath remove_model_path(const std::filesystem::path& path, std::string_view display);

}  // namespace zidivar_lib::transcribe
