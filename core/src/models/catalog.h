#pragma once
// The model catalog: the speech models the program knows by name. A manifest
// is built in (its list is empty in this build); "models.json" in the data
// folder replaces it whenever it parses. Nothing is cached: every lookup reads
// the file again, so a file dropped into the data folder counts at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json_reader.h"

namespace zidivar_lib::models {

enum class ModelEngine { whisper, parakeet_tdt, live_preview };

// "whisper", "parakeet-tdt" or "live-preview".
std::string_view engine_name(ModelEngine engine);

struct ModelFile {
  std::string name;
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::vector<std::string> fallback_urls;
};

struct ModelCatalogEntry {
  std::string id;  // the file name in the models folder (a folder for a multi-file model)
  std::string label;
  std::string note;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> url;
  std::vector<std::string> fallback_urls;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> exact_size_bytes;
  std::optional<std::uint64_t> resident_mb;
  std::optional<std::uint64_t> recommended_ram_mb;
  bool no_timestamps = false;
  ModelEngine engine = ModelEngine::whisper;
  std::vector<ModelFile> files;
};

inline constexpr std::string_view manifest_file_name = "models.json";
// Far above any manifest; a larger file reads as absent, like any unreadable one.
inline constexpr std::size_t manifest_file_cap = 16u * 1024 * 1024;

// Model ids that earlier versions offered; they stay recognised.
inline constexpr std::string_view retired_ids[] = {
    "ggml-base.bin", "ggml-small.en-q8_0.bin", "ggml-medium.en-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin",
    "parakeet-tdt-0.6b-v2-int8"};

// Parses a manifest's text. The whole manifest fails on a missing required
// member, a member given twice, a value of the wrong type or an unknown
// engine; the error is the reader's message with its line and column.
std::expected<std::vector<ModelCatalogEntry>, std::string> parse_manifest(std::string_view text);

// One `ModelFile` object of a manifest whose whole text is `text`, with the
// same rules and error places as the catalog's own files.
std::expected<ModelFile, std::string> parse_model_file(std::string_view text, const json_reader::Node& node);

// The built-in manifest's text.
std::string_view builtin_manifest();

// The current catalog: the override in `data_dir` (none: the data folder
// cannot be resolved) when it parses, filtered to whisper entries; else the
// built-in one.
std::vector<ModelCatalogEntry> load_model_manifest(const std::optional<std::filesystem::path>& data_dir);

// The first entry with exactly this id (case-sensitive).
std::optional<ModelCatalogEntry> find_catalog_entry(const std::optional<std::filesystem::path>& data_dir,
                                                    std::string_view id);

// The built-in manifest's ids, then every retired id not already listed.
// The override does not contribute.
std::vector<std::string> recognised_model_ids();

}  // namespace zidivar_lib::models
