// What the host takes from a helper's hello to show the owner.
#pragma once

#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "remote/peer_info.h"

namespace quorvant::remote {

inline constexpr size_t PEER_TEXT_MAX = 40;
inline constexpr size_t AVATAR_MAX_BYTES = 40000;

// A text of at most 40,000 bytes starting with a jpeg, png, webp or gif base64 data-URL prefix,
// with only base64 characters after the first comma.
bool avatar_allowed(const Json& value);

// The hello's login, cabinet and pc (non-texts empty, cleaned, cut to 40 characters), the avatar
// when allowed, `ip` and `path` as given; `place` is left empty for the caller's lookup.
PeerInfo peer_from_hello(const Json& hello, std::string_view ip, std::string_view path);

}  // namespace quorvant::remote
