/*
 * Overwrites the pre-shared key when the shared state is destroyed.
 */
#include "remote/host_shared.h"

#include "core/wipe.h"

namespace quorvant::remote {

HostShared::~HostShared() { core::wipe(psk); }

}  // namespace quorvant::remote
