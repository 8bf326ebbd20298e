#pragma once
// The few calls of the sherpa-onnx C API that the live captions make,
// declared here because no registry package ships the library's header. The
// layouts follow that header for the library this build carries (2.0.x);
// every field the captions do not set stays zero, which the library reads as
// its own default. The library is loaded at run time from beside the ONNX
// Runtime it uses.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zidivar_lib::preview::sherpa {

struct OnlineRecognizer;
struct OnlineStream;

struct OnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct OnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};
struct OneModelConfig {
  const char* model;
};
struct OnlineModelConfig {
  OnlineTransducerModelConfig transducer;
  OnlineParaformerModelConfig paraformer;
  OneModelConfig zipformer2_ctc;
  const char* tokens;
  std::int32_t num_threads;
  const char* provider;
  std::int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  std::int32_t tokens_buf_size;
  OneModelConfig nemo_ctc;
  OneModelConfig t_one_ctc;
};
struct FeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};
struct OnlineCtcFstDecoderConfig {
  const char* graph;
  std::int32_t max_active;
};
struct HomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};
struct OnlineRecognizerConfig {
  FeatureConfig feat_config;
  OnlineModelConfig model_config;
  const char* decoding_method;
  std::int32_t max_active_paths;
  std::int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  OnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  std::int32_t hotwords_buf_size;
  HomophoneReplacerConfig hr;
  // Zeroed room for fields a later library appends; it reads them as defaults.
  unsigned char reserved[256];
};

struct Api {
  const OnlineRecognizer* (*CreateOnlineRecognizer)(const OnlineRecognizerConfig*);
  void (*DestroyOnlineRecognizer)(const OnlineRecognizer*);
  const OnlineStream* (*CreateOnlineStream)(const OnlineRecognizer*);
  void (*DestroyOnlineStream)(const OnlineStream*);
  void (*OnlineStreamAcceptWaveform)(const OnlineStream*, std::int32_t sample_rate, const float* samples,
                                     std::int32_t n);
  std::int32_t (*IsOnlineStreamReady)(const OnlineRecognizer*, const OnlineStream*);
  void (*DecodeOnlineStream)(const OnlineRecognizer*, const OnlineStream*);
  const char* (*GetOnlineStreamResultAsJson)(const OnlineRecognizer*, const OnlineStream*);
  void (*DestroyOnlineStreamResultJson)(const char*);
};

// The library this program uses: beside the program in an unpacked release,
// else where the build put it.
std::filesystem::path default_library();

// Loads the library once per process (later calls answer the first result).
std::expected<const Api*, std::string> load_api(const std::filesystem::path& library = default_library());

}  // namespace zidivar_lib::preview::sherpa
