#pragma once
// The commands for the speech models on this computer and in the download
// catalog: listing them, starting and watching a catalog download, deleting a
// model and showing the models folder. Every model id and file name that comes
// from "models.json" or a page passes check_plain_model_id before it touches a
// path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/catalog.h"
#include "models/download.h"
#include "models/selection_commands.h"
#include "settings/state.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib::models {

inline constexpr std::string_view model_download_progress_event = "zidivar://model-download-progress";
inline constexpr std::string_view model_download_thread_prefix = "zidivar-model-dl-";
inline constexpr std::string_view builtin_model_label = "Built-in \u00b7 base.en (English, fastest)";
inline constexpr std::string_view standin_model_label = "Built-in \u00b7 stand-in (types meaningless words)";

// Why a download command started nothing; it names no model and no path.
struct DownloadRefusal {
  enum class Kind { already_installed, this_one_downloading, another_downloading, not_enough_space, unavailable };
  Kind kind = Kind::unavailable;
  std::uint64_t needed_bytes = 0;  // not_enough_space only
  std::uint64_t free_bytes = 0;
  bool operator==(const DownloadRefusal&) const = default;
};
nlohmann::json to_json(const DownloadRefusal& refusal);

// Whether the entry's model is on disk in `models_folder`.
bool catalog_model_installed(const ModelCatalogEntry& entry, const std::filesystem::path& models_folder);

// The list's row for the built-in model. A build made without the real model
// file carries a stand-in; its row says so and is marked "standin", so the
// pages never present meaningless words as English recognition.
nlohmann::ordered_json builtin_model_row(bool real);

// The built-in row, the ".bin" files of the models folder, then the installed
// multi-file catalog models.
nlohmann::ordered_json list_models(const transcribe::ModelHost& host);

// Every catalog entry with whether it is installed and whether it may be downloaded.
nlohmann::ordered_json list_model_catalog(const transcribe::ModelHost& host);

// Starts the catalog download of `id` on its own thread; its progress and
// outcome arrive as the progress event.
std::expected<void, DownloadRefusal> download_model(const transcribe::ModelHost& host, std::string_view id);

std::optional<std::string> model_download_in_progress();

// The thread of a catalog download whose slot `held` is; false when it could not start.
bool spawn_model_download(const ModelCatalogEntry& entry, const std::filesystem::path& models_folder, HeldSlot held);

// The body of that thread.
void model_download_attempts(const ModelCatalogEntry& entry, const std::filesystem::path& models_folder);

void emit_model_download_progress(const ProgressPayload& payload);

// Switches away from the model first when it is in use, then removes it;
// the refusal lists what was left on disk.
std::expected<void, std::string> delete_model(settings::ModelSelection& selection,
                                              const transcribe::Transcriber& transcriber,
                                              std::shared_ptr<const transcribe::ModelHost> host,
                                              const PersistSettings& persist, std::string_view filename);

std::expected<void, std::string> open_models_dir(const transcribe::ModelHost& host);
std::expected<void, std::string> open_models_dir_failed(std::string_view why);

}  // namespace zidivar_lib::models
