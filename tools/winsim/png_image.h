// Small PNG images for the stand-in's icon extraction: RGBA, stored (uncompressed) deflate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace winsim {

// A valid PNG of `width` x `height` RGBA pixels (`rgba` holds 4 bytes per pixel, row by row).
std::string png_image(std::uint32_t width, std::uint32_t height, std::string_view rgba);

// A 32x32 icon whose pixels derive from `content` (its SHA-256 picks the colours of 4x4 tiles).
std::string icon_png_of(std::string_view content);

}  // namespace winsim
