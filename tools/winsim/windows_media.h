// The stand-ins' Windows installation media: a ZIP of stored entries named ".iso", laid out as
// Windows media (setup.exe, boot/, efi/, sources/boot.wim and sources/install.wim or .esd). The
// system image holds a small JSON {lang, editions [{index, name, size, editionId}],
// declaredBytes}; declaredBytes stands for the image's real size.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace winsim {

struct WindowsMedia {
  std::map<std::string, std::string> files;  // '/'-separated names -> bytes
};

// Generated media of `version` ("10" or "11") in `lang`, with its editions.
WindowsMedia default_media(std::string_view version, std::string_view lang);
// The media's bytes (the ZIP).
std::string write_media(const WindowsMedia& media);
// Reads media bytes; the ZIP reader's text when they are not a ZIP.
std::expected<WindowsMedia, std::string> read_media(std::string_view bytes);
// "sources/install.wim" or "sources/install.esd", or "" when there is none.
std::string system_image_name(const WindowsMedia& media);
// The system image's description, or null.
quorvant::Json system_image(const WindowsMedia& media);

}  // namespace winsim
