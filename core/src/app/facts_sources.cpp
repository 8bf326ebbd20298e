/*
 * Answers two questions about the speech model on demand: the catalog is asked afresh for each id,
 * and the running load's outcome is read from the transcriber's settled result, so an answer can
 * change from still loading to a final one between calls.
 */
#include "app/facts_sources.h"

#include <algorithm>
#include <string>
#include <vector>

#include "models/catalog.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib {

diag::FactsSources model_facts_sources(const StateRegistry& state) {
  // The second callable keeps a reference to the registry, so the registry must outlive the
  // returned sources.
  return {
      .is_recognised_model =
          [](std::string_view id) {
            const std::vector<std::string> ids = models::recognised_model_ids();
            return std::ranges::find(ids, id) != ids.end();
          },
      .load_outcome =
          [&state] {
            const auto* transcriber = state.try_state<transcribe::Transcriber>();
            if (transcriber == nullptr) return diag::ModelLoadOutcome::still_loading;
            const std::optional<transcribe::ModelReadyPayload> settled = transcriber->settled->get();
            if (!settled) return diag::ModelLoadOutcome::still_loading;
            // A selected model that fell back to the built-in one did not load.
            return settled->ok && !settled->fell_back ? diag::ModelLoadOutcome::loaded
                                                      : diag::ModelLoadOutcome::would_not_load;
          },
  };
}

}  // namespace zidivar_lib
