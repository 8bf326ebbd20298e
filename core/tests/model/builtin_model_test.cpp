// The embedded model image loads with the real speech engine and decodes audio.
#include "transcribe/builtin_model.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/threads.h"
#include "transcribe/decode.h"
#include "transcribe/engine.h"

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
  params.n_threads = decode_threads(usable_processors());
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

// The process's resident bytes of the pages that hold `range`, from /proc/self/smaps.
std::size_t resident_bytes_of(std::span<const unsigned char> range) {
  std::ifstream smaps("/proc/self/smaps");
  const auto begin = reinterpret_cast<std::uintptr_t>(range.data());
  const std::uintptr_t end = begin + range.size();
  std::size_t resident = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0;
    unsigned long to = 0;
    // A mapping's own line opens with its range; its fields ("Rss:", ...) follow it.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from < end && to > begin;
      continue;
    }
    std::size_t kb = 0;
    if (inside && std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) resident += kb * 1024;
  }
  return resident;
}

// The library copies the weights out, so the image's own pages would hold the
// model twice: a load reads the program's file instead and never brings them in.
TEST(BuiltinModel, ALoadLeavesTheImagesPagesOutOfMemory) {
  const auto image = builtin_model_image();
  auto model = whisper_loader()->load_image(image);
  ASSERT_TRUE(model) << model.error();
  EXPECT_LT(resident_bytes_of(image), image.size() / 10);

  auto again = whisper_loader()->load_image(image);
  ASSERT_TRUE(again) << again.error();
  EXPECT_LT(resident_bytes_of(image), image.size() / 10);
}

// An image that is no part of the program's file loads from memory, and the
// memory is left as it was: dropping its pages would zero them.
TEST(BuiltinModel, AnImageHeldInMemoryLoadsAndIsKept) {
  const auto image = builtin_model_image();
  const std::vector<unsigned char> copy(image.begin(), image.end());
  auto model = whisper_loader()->load_image(copy);
  ASSERT_TRUE(model) << model.error();
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.begin())) << "the copy was changed by the load";
}

// The stand-in ends its text by itself, longer for longer sound, as speech does.
TEST(BuiltinModel, TheStandInsTextGrowsWithTheSoundAndEnds) {
  if (builtin_model_is_real()) GTEST_SKIP() << "the real model is embedded";
  auto model = whisper_loader()->load_image(builtin_model_image());
  ASSERT_TRUE(model) << model.error();
  std::vector<std::size_t> words;
  for (const int seconds : {2, 6}) {
    // A voiced tone with its harmonics, so the spectrum is not flat.
    std::vector<float> audio(static_cast<std::size_t>(seconds) * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      const float t = static_cast<float>(i) / 16000.0f;
      for (int h = 1; h <= 6; ++h) audio[i] += 0.05f / h * std::sin(2.0f * 3.14159265f * 150.0f * h * t);
    }
    const auto api = (*model)->api();
    auto state = api->init_state();
    ASSERT_NE(state, nullptr);
    whisper_full_params params = api->full_default_params();
    params.n_threads = decode_threads(usable_processors());
    params.language = "en";
    params.print_progress = false;
    params.no_context = true;
    ASSERT_EQ(state->full(params, audio), 0);
    ASSERT_EQ(state->n_segments(), 1);
    const std::string text = state->segment_text(0);
    std::istringstream in(text);
    words.push_back(std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()));
  }
  // About three words a second; the library's token cap would give far more.
  EXPECT_GE(words[0], 3u);
  EXPECT_LE(words[0], 9u);
  EXPECT_GE(words[1], words[0] + 8);
  EXPECT_LE(words[1], 24u);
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
