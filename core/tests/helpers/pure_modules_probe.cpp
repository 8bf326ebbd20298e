// Links only the pure modules: if any of them reached for the shell, audio or
// the speech engine, this program would not link. It also runs each once.
#include <cstdio>

#include "history/file_format.h"
#include "settings/record.h"
#include "transforms/pipeline.h"

using namespace zidivar_lib;

int main() {
  const transforms::TransformOutput out = transforms::apply_transforms(
      "hello comma world", transforms::TransformConfig{}, transforms::TargetProfile{},
      transforms::DeliveryKind::whole_dictation);
  const std::string history = history::serialize_history({});
  auto settings = settings::settings_from_json("{}");
  const bool ok = !out.text.empty() && !history.empty() && settings.has_value();
  std::puts(ok ? "pure modules: ok" : "pure modules: unexpected answer");
  return ok ? 0 : 1;
}
