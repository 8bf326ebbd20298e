#pragma once
// The generated streaming model of the live-caption tests, as the program's
// own manifest would describe it: its four files with their sizes and
// SHA-256 digests, addressed on the download host by digest.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/sha256.h"

namespace zidivar_test {

inline constexpr std::string_view caption_model_id = "nemo-streaming-fc-480ms-int8";
inline const std::vector<std::string> caption_model_files = {"encoder.int8.onnx", "decoder.int8.onnx",
                                                             "joiner.int8.onnx", "tokens.txt"};


inline std::string caption_model_bytes(const std::string& name) {
  return slurp(std::filesystem::path(ZIDIVAR_CAPTION_MODEL_DIR) / name);
}

// The path on the download host at which a file is served.
inline std::string caption_file_path(const std::string& name) {
  return "/models/streaming-preview/" + sha256_hex(caption_model_bytes(name)) + "/" + name;
}

// A manifest offering the generated model; `pad` bytes are claimed beyond
// the encoder's real size, for a download long enough to cancel.
inline nlohmann::ordered_json caption_manifest(std::size_t encoder_size = 0) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const std::string& name : caption_model_files) {
    const std::string bytes = caption_model_bytes(name);
    const std::size_t size = name.starts_with("encoder") && encoder_size ? encoder_size : bytes.size();
    files.push_back({{"name", name},
                     {"url", "https://models.zidivar.app" + caption_file_path(name)},
                     {"sha256", sha256_hex(bytes)},
                     {"size_bytes", size}});
  }
  return {{"model",
           {{"id", caption_model_id},
            {"status", "available"},
            {"attribution",
             {{"credit", "A generated model of the tests."},
              {"model_card", "https://huggingface.co/none"},
              {"revision", "0000000000000000000000000000000000000000"},
              {"licence", "CC-BY-4.0"},
              {"licence_url", "https://creativecommons.org/licenses/by/4.0/"}}},
            {"files", files}}}};
}

// The files copied into the profile's models folder, as a download leaves them.
inline void install_caption_model(const std::filesystem::path& models) {
  const auto folder = models / std::string(caption_model_id);
  std::filesystem::create_directories(folder);
  for (const std::string& name : caption_model_files) spit(folder / name, caption_model_bytes(name));
}

}  // namespace zidivar_test
