// The program's JSON value type, declared without the library's full header, for headers.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quorvant {
// Objects keep the order their keys were written in, so replies and files come out as specified.
using Json = nlohmann::ordered_json;
}  // namespace quorvant
