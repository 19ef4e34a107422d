// Small helpers for writing the hardware layer's records as JSON.
#pragma once

#include <optional>
#include <utility>

#include "core/json.h"

namespace quorvant::hardware {

using core::optional_json;

// A (minimum, maximum) pair as a two-element array, or null.
template <class T>
Json pair_json(const std::optional<std::pair<T, T>>& r) {
  return r ? Json::array({r->first, r->second}) : Json(nullptr);
}

}  // namespace quorvant::hardware
