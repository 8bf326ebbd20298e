/*
 * Carries out the choice of dictation language and speech model, and reports on the model's load
 * and memory needs. Both setters change the in-memory setting first, then save it through the
 * caller's persist function, then log. set_model goes on to start a reload with the new choice,
 * while the two queries change nothing.
 */
#include "models/selection_commands.h"

#include "language/validate.h"
#include "lib/log.h"
#include "models/catalog.h"
#include "models/preflight.h"
#include "transcribe/text.h"

namespace zidivar_lib::models {
namespace {

constexpr std::string_view target = "zidivar_lib::commands";

// A requested name is logged only when it passes the plain-name check; otherwise a fixed phrase
// stands in, so arbitrary text does not reach the log.
std::string selection_for_log(const std::optional<std::string>& model) {
  if (!model) return "none (the built-in model)";
  if (!check_plain_model_id(*model)) return "a name that is not a plain file name";
  return *model;
}

// The short code whisper.cpp stores for a code or an English language name.
std::optional<std::string> whisper_language_code(std::string_view trimmed) {
  std::string lowered(trimmed);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Any other spelling of "auto" reaches this point and is not a language.
  if (lowered == "auto") return std::nullopt;
  // The namespace must be spelled out: an unqualified call would find this function itself and
  // recurse.
  return language::whisper_language_code(lowered);
}

}  // namespace

std::expected<void, std::string> set_language(settings::LanguageState& language, const PersistSettings& persist,
                                              std::string_view requested) {
  const std::string_view trimmed = transcribe::trim_space(requested).text;
  std::string stored;
  // Only lower-case "auto" is taken. " auto " passes after trimming, but "Auto" goes on to
  // whisper_language_code, which answers none, and is refused.
  if (trimmed == "auto") {
    stored = "auto";
  } else if (auto code = whisper_language_code(trimmed)) {
    stored = std::move(*code);
  } else {
    // Returns before anything is stored, so a refused request leaves the current language as it
    // was.
    return std::unexpected(std::string(unknown_language_refusal));
  }
  language.with([&](settings::LanguageSettings& s) {
    s.language = stored;
    s.multilingual = true;
  });
  // Saving comes after the change so that the new value is what gets saved. An empty persist
  // function is skipped, since calling it would throw.
  if (persist) persist();
  log::info(target, "settings: dictation language set to {}", stored);
  return {};
}

void set_model(settings::ModelSelection& selection, const transcribe::Transcriber& transcriber,
               std::shared_ptr<const transcribe::ModelHost> host, const PersistSettings& persist,
               const std::optional<std::string>& model) {
  selection.set(model);
  if (persist) persist();
  // Needs a non-null host. The choice is worked out before the reload because the host pointer is
  // moved away there.
  transcribe::ModelChoice choice = transcribe::configured_model_path(*host, model);
  const transcribe::ModelHost& kept = *host;
  transcribe::reload_model(transcriber, std::move(host), std::move(choice));
  transcribe::publish_start_availability(kept, transcriber);
  log::info(target, "settings: active model set to {}", selection_for_log(model));
}

std::optional<transcribe::ModelReadyPayload> get_model_status(const transcribe::Transcriber& transcriber) {
  return transcriber.settled->get();
}

nlohmann::ordered_json to_json(const MemoryCheckView& view) {
  nlohmann::ordered_json out;
  // An unknown figure is written as null instead of being left out, so the three keys are present
  // in every reply.
  out["required_mb"] = view.required_mb ? nlohmann::ordered_json(*view.required_mb) : nlohmann::ordered_json(nullptr);
  out["available_mb"] =
      view.available_mb ? nlohmann::ordered_json(*view.available_mb) : nlohmann::ordered_json(nullptr);
  out["verdict"] = memcheck::verdict_name(view.verdict);
  return out;
}

MemoryCheckView check_model_memory(const transcribe::ModelHost& host, const std::optional<std::string>& model) {
  MemoryCheckView view;
  // No model means the built-in one, with a fixed figure. A name the catalog does not know leaves
  // required_mb empty.
  if (!model) {
    view.required_mb = memcheck::builtin_model_resident_mb;
  } else if (auto entry = find_catalog_entry(host.data_dir, *model)) {
    view.required_mb = entry->resident_mb;
  }
  // The host may have no memory probe; the figure then stays empty and is passed on to
  // memory_verdict that way.
  view.available_mb = host.available_memory_mb ? host.available_memory_mb() : std::nullopt;
  view.verdict = memcheck::memory_verdict(view.required_mb, view.available_mb);
  return view;
}

}  // namespace zidivar_lib::models
