// What the system says about the machine it runs on.
#pragma once

namespace quorvant::platform {

// The number of logical processors the system reports; 0 when it cannot tell.
unsigned logical_processor_count();

}  // namespace quorvant::platform
