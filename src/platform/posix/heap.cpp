/*
 * Asks the allocator to return free heap memory to the system.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace quorvant::platform {

void give_free_memory_back() { malloc_trim(0); }

}  // namespace quorvant::platform
