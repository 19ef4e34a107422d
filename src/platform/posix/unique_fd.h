// The platform layer's descriptor owner under the name the POSIX implementations use.
#pragma once

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

using platform::UniqueFd;

}  // namespace quorvant::platform::posix
