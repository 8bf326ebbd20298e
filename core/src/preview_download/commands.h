#pragma once
// The commands that report, download, cancel and remove the live-caption
// model, the "Show my words while I speak" switch, and the download thread
// "zidivar-preview-dl" with its event.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/state_registry.h"
#include "models/catalog_commands.h"
#include "models/download.h"
#include "preview_download/preview_model.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib::preview_download {

inline constexpr std::string_view preview_download_event = "zidivar://preview-model-download";
inline constexpr std::string_view preview_download_thread_name = "zidivar-preview-dl";

struct PreviewModelView {
  bool offered = false;
  bool installed = false;
  bool downloading = false;
  std::uint64_t size_bytes = 0;
  bool operator==(const PreviewModelView&) const = default;
};
nlohmann::ordered_json to_json(const PreviewModelView& view);

struct PreviewDownloadPayload {
  std::string status;  // "downloading", "checking", "done", "cancelled", "failed"
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<std::string> reason;  // failed: "connection", "files" or "other"
  bool operator==(const PreviewDownloadPayload&) const = default;
};
nlohmann::ordered_json to_json(const PreviewDownloadPayload& payload);

using Manifest = std::expected<PreviewModel, std::string>;

// Stores the switch, lets the recogniser go when it is off, saves the settings.
void apply_show_live_preview(StateRegistry& state, bool enabled);

// The model's folder, or none when the models folder cannot be had.
std::optional<std::filesystem::path> preview_model_folder(const transcribe::ModelHost& host, const PreviewModel& model);

// The commands, on the built-in manifest or on the one given.
PreviewModelView get_preview_model_state(StateRegistry& state, const transcribe::ModelHost& host,
                                         const Manifest& manifest = parse_preview_manifest());
std::expected<void, models::DownloadRefusal> download_preview_model(
    StateRegistry& state, const transcribe::ModelHost& host, const Manifest& manifest = parse_preview_manifest(),
    const models::DownloadClient& client = models::program_download_client());
void cancel_preview_model_download(StateRegistry& state);
std::expected<void, std::string> remove_preview_model(StateRegistry& state, const transcribe::ModelHost& host,
                                                      const Manifest& manifest = parse_preview_manifest());

// The reason a failed download shows.
std::string_view failure_reason(const models::DownloadFailure& failure);

// Which of the machinery's progress reports go out, and as what.
std::optional<PreviewDownloadPayload> forward_preview_progress(const models::ProgressPayload& report);

void emit_preview_download(const PreviewDownloadPayload& payload);

}  // namespace zidivar_lib::preview_download
