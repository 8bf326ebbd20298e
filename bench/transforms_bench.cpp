// The whole transform pipeline over a long dictation. It runs on every
// transcript before delivery, so it must cost far less than recognition:
// a few milliseconds for 10,000 words.
#include <benchmark/benchmark.h>

#include <string>

#include "transforms/matching.h"
#include "transforms/pipeline.h"

namespace {

using namespace zidivar_lib::transforms;

// A spoken paragraph with something for every pass: a sound annotation,
// fillers and set-off words, a correction, dictionary words, a snippet
// trigger, spoken punctuation, numbers and a dollar amount.
constexpr std::string_view paragraph =
    "[Music] So, um, I think the kubernetis cluster is, like, mostly fine. Uh we should move the "
    "meeting to Thursday, scratch that, Friday at twenty five past ten comma and ask Priya about the "
    "postgress migration. The invoice came to $1,200 rupees, which is, you know, kind of a lot. "
    "Hmm, please send the notes to the whole team, insert signature. Er, the ER is busy (laughs) "
    "new paragraph and the roadmap for Q3 is, um, still open for discussion period ";

std::string transcript_of(std::size_t words) {
  std::string text;
  while (count_words(text) < words) text += paragraph;
  return text;
}

TransformConfig busy_config() {
  TransformConfig config;
  config.remove_fillers = true;
  config.enable_backtrack = true;
  config.spoken_punctuation = true;
  config.dictionary = {
      {"kubernetis, cubernetes", "Kubernetes"},
      {"postgress", "PostgreSQL"},
      {"priya", "Priya"},
      {"road map", "roadmap"},
      {"q three", "Q3"},
      {"cue three", "Q3"},
      {"java script", "JavaScript"},
      {"type script", "TypeScript"},
      {"git hub", "GitHub"},
      {"zidi var", "ZidiVar"},
  };
  config.snippets = {
      {"insert signature; my signature", "Best regards,\nAna\n"},
      {"meeting link", "https://meet.example.com/room"},
      {"sig", "SIGNATURE"},
  };
  return config;
}

void BM_ApplyTransforms10kWords(benchmark::State& state) {
  const std::string text = transcript_of(10000);
  const TransformConfig config = busy_config();
  const TargetProfile profile{TargetProfile::strip_model_punctuation};
  for (auto _ : state) {
    auto out = apply_transforms(text, config, profile, DeliveryKind::whole_dictation);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ApplyTransforms10kWords)->Unit(benchmark::kMillisecond);

}  // namespace
