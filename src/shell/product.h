// Fixed facts of the product that several parts of the program share.
#pragma once

#include <string_view>

namespace quorvant::shell {

inline constexpr std::string_view PRODUCT_NAME = "Quorvant";
// The program's own version, fixed when it is built (the project version of the build).
inline constexpr std::string_view PRODUCT_VERSION = QUORVANT_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "dev.tirmoss.quorvant";

// The product's own web domain: its site, and its update server under "/update/".
inline constexpr std::string_view PRODUCT_DOMAIN = QUORVANT_PRODUCT_DOMAIN;
// The operating system vendor's web domain, whose pages the program may open.
inline constexpr std::string_view OS_VENDOR_DOMAIN = QUORVANT_OS_VENDOR_DOMAIN;

}  // namespace quorvant::shell
