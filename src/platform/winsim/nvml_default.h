// The default machine's NVIDIA card as the simulated NVIDIA library reports it (nvml.json of the
// machine root); the registry's display class names the same card.
#pragma once

#include "core/json_fwd.h"

namespace quorvant::platform {

Json default_nvml_state();

}  // namespace quorvant::platform
