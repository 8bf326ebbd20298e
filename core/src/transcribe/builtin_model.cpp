/*
 * Tells which speech model the executable carries; both functions read the same flag, so their
 * answers cannot disagree.
 */
#include "transcribe/builtin_model.h"

#include "builtin_model_kind.h"

namespace zidivar_lib::transcribe {

bool builtin_model_is_real() { return builtin_model_kind::real; }

std::string_view builtin_model_description() {
  return builtin_model_kind::real ? "ggml-base.en"
                                  : "a stand-in with meaningless weights (run `make model` for real recognition)";
}

}  // namespace zidivar_lib::transcribe
