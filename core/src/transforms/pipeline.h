#pragma once
// The one entry the dictation workers call: a recognised transcript in, the
// text to deliver and an account of what changed out. Pure: no file, no lock,
// no state between calls, no failure; any number may run at once.
#include <string_view>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

// `transcript` is the raw text the model wrote, not a screened copy; `config`
// is a copy taken under TransformState's lock, released before the call.
TransformOutput apply_transforms(std::string_view transcript, const TransformConfig& config, TargetProfile profile,
                                 DeliveryKind kind);

}  // namespace zidivar_lib::transforms
