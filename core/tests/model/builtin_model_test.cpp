// The embedded model image loads with the real speech engine and decodes audio.
#include "transcribe/builtin_model.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <vector>

namespace zidivar_lib::transcribe {
namespace {

TEST(BuiltinModel, TheEmbeddedImageLoadsAndDecodesASecondOfAudio) {
  const auto image = builtin_model_image();
  ASSERT_GT(image.size(), 100'000'000u);

  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* ctx = whisper_init_from_buffer_with_params_no_state(const_cast<unsigned char*>(image.data()),
                                                                       image.size(), cparams);
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(whisper_is_multilingual(ctx));
  whisper_state* state = whisper_init_state(ctx);
  ASSERT_NE(state, nullptr);

  // A second of a quiet tone at 16 kHz.
  std::vector<float> audio(16000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 4;
  params.language = "en";
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.no_context = true;
  params.single_segment = true;
  params.max_tokens = 16;
  EXPECT_EQ(whisper_full_with_state(ctx, state, params, audio.data(), static_cast<int>(audio.size())), 0);
  EXPECT_GE(whisper_full_n_segments_from_state(state), 0);

  whisper_free_state(state);
  whisper_free(ctx);
}

TEST(BuiltinModel, SaysWhichModelItIs) {
  if (builtin_model_is_real()) {
    EXPECT_EQ(builtin_model_description(), "ggml-base.en");
  } else {
    EXPECT_NE(builtin_model_description().find("stand-in"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace zidivar_lib::transcribe
