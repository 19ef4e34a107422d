#include "platform/system_info.h"

#include <thread>

namespace quorvant::platform {

unsigned logical_processor_count() { return std::thread::hardware_concurrency(); }

}  // namespace quorvant::platform
