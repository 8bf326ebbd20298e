#pragma once
// The commands that choose the dictation language and the speech model and
// report on the model. Each is a plain operation taking its argument and the
// state it touches, answering its reply or a refusal sentence.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "memcheck/memcheck.h"
#include "settings/state.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib::models {

inline constexpr std::string_view unknown_language_refusal = "That language is not one ZidiVar can dictate in.";

// The settings save; a failed save is reported by the save banner, never by the command.
using PersistSettings = std::function<void()>;

// `language`: "auto" exactly (after trimming), or a code or English name that
// whisper.cpp knows; stores the short code and marks the language as chosen.
std::expected<void, std::string> set_language(settings::LanguageState& language, const PersistSettings& persist,
                                              std::string_view requested);

// `model`: a file name in the models folder, or none for the built-in model.
// Stored as given; the reload starts at once and its outcome arrives as the
// model-ready event.
void set_model(settings::ModelSelection& selection, const transcribe::Transcriber& transcriber,
               std::shared_ptr<const transcribe::ModelHost> host, const PersistSettings& persist,
               const std::optional<std::string>& model);

// The outcome of the last finished load; none while a load is in flight.
std::optional<transcribe::ModelReadyPayload> get_model_status(const transcribe::Transcriber& transcriber);

struct MemoryCheckView {
  std::optional<std::uint64_t> required_mb;
  std::optional<std::uint64_t> available_mb;
  memcheck::MemoryVerdict verdict = memcheck::MemoryVerdict::cannot_tell;
  bool operator==(const MemoryCheckView&) const = default;
};
nlohmann::ordered_json to_json(const MemoryCheckView& view);

// What the model needs while it runs against what the system has free now.
// Only informs: nothing refuses a model because of it.
MemoryCheckView check_model_memory(const transcribe::ModelHost& host, const std::optional<std::string>& model);

}  // namespace zidivar_lib::models
