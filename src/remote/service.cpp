#include "remote/service.h"

namespace quorvant::remote {

void host_stop() {}
void client_disconnect() {}

}  // namespace quorvant::remote
