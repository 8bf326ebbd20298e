#pragma once
// What the diagnostic facts and summary read of the speech model: whether a
// selected id is one of the catalog's, and how the running load ended.
#include "diag/facts.h"
#include "lib/state_registry.h"

namespace zidivar_lib {

diag::FactsSources model_facts_sources(const StateRegistry& state);

}  // namespace zidivar_lib
