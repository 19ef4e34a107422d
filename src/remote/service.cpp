#include "remote/service.h"

namespace quorvant::remote {

void host_stop() {}

}  // namespace quorvant::remote
