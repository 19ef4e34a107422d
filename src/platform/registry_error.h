// Registry failures as the system reports them: the Windows error code and its message in the
// form of platform::system_error_text ("Отказано в доступе. (os error 5)").
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace quorvant::platform {

// The Windows code of the failure: not found 2, access denied 5, invalid name 123, store 1016.
std::uint32_t reg_error_code(RegError error);

// reg_error_text(error) + " (os error " + code + ")". Thread-safe.
std::string reg_error_os_text(RegError error);

}  // namespace quorvant::platform
