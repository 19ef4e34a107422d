#include "hardware/oc_guard.h"

namespace quorvant::hardware {

void oc_guard_check() {}

}  // namespace quorvant::hardware
