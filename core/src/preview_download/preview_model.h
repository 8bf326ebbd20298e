#pragma once
// The live-caption model: the manifest built into the program that describes
// it, the rule that says whether it is installed, and the files of its folder
// in the models folder. Reads metadata only, never the model's contents.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/catalog.h"

namespace zidivar_lib::preview_download {

enum class PreviewStatus { pending, available };

struct Attribution {
  std::string credit;
  std::string model_card;
  std::string revision;
  std::string licence;
  std::string licence_url;
};

struct PreviewModel {
  std::string id;  // the model's folder in the models folder
  PreviewStatus status = PreviewStatus::pending;
  Attribution attribution;
  std::vector<models::ModelFile> files;
};

// The built-in manifest, and a manifest's text read the same way.
std::string_view builtin_preview_manifest();
std::expected<PreviewModel, std::string> parse_preview_manifest();
std::expected<PreviewModel, std::string> parse_preview_manifest_text(std::string_view text);
// Test builds only: the text of a manifest that stands in for the built-in one.
std::optional<std::string> test_preview_manifest();

// Encoder, decoder, joiner and tokens, in that order.
using PreviewFiles = std::array<models::ModelFile, 4>;
std::expected<PreviewFiles, std::string> check_preview_files(const std::vector<models::ModelFile>& files);

// Available, four files by the rule, and each a regular file (links followed)
// of exactly its declared size in `model_folder`.
bool preview_model_installed(const std::filesystem::path& model_folder, const PreviewModel& model);

// The declared files and "NOTICE.txt", then the folder when it is empty. A
// file that is not there is fine; the first other error stops and is the result.
std::expected<void, std::error_code> remove_preview_files(const std::filesystem::path& model_folder,
                                                          const std::vector<models::ModelFile>& files);

inline constexpr std::string_view notice_file_name = "NOTICE.txt";
// The attribution written beside the model after each download.
std::string notice_text();

// What the download hands the model download machinery.
models::ModelCatalogEntry download_entry(const PreviewModel& model);
std::uint64_t total_size(const PreviewModel& model);

}  // namespace zidivar_lib::preview_download
