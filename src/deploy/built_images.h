// The images the builder made: built-images.json in the data directory (a compact JSON array of
// full paths, rewritten whole through a temporary sibling) and the Images folder.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::deploy {

// "<data dir>\built-images.json".
std::string built_images_path();

// Its entries; a missing or unreadable file, or one that is not a JSON array of texts, gives none.
std::vector<std::string> read_built_images();

// Adds `path` unless an entry equals it ignoring ASCII case, and rewrites the file compactly in
// either case; write errors are ignored. Called by the build's reader only.
void record_built_image(std::string_view path);

// {path, name, built}, `built` the local time "%Y-%m-%d %H:%M".
Json format_built_image(std::string_view path, std::chrono::system_clock::time_point modified);

// The listed paths, then the Images entries named "*.iso" holding "quorvant" (any case): existing
// files only, once per lower-cased path, newest first (equal times in candidate order). Never an
// error. Any thread (reads without a lock; the file is replaced whole).
Json built_images();

// "<data dir>\Images", created with its parents; the system's text when it cannot be.
std::expected<std::string, std::string> images_dir();

}  // namespace quorvant::deploy
