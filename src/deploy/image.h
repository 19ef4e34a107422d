// Windows image builder: Build-Image.ps1 reading a medium (a one-shot query) and building a
// customised one as a job in the image slot, whose lines reach the page as "image-event"; a
// build's DONE path joins built-images.json.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "deploy/jobs.h"

namespace quorvant::deploy {

struct ImageArgs {
  std::string iso;
  std::string out;
  std::string edition;
  std::string level;
  std::string profile;
  std::vector<std::string> remove_apps;
  std::string user;
  std::string password;
  bool skip_oobe = false;
  bool bypass_checks = false;
  std::string drivers;
  bool os = false;
  bool all_editions = false;
};

// An object or an array in declaration order; `iso` and `out` required ("missing field"), null a
// type error for every field, a repeated key "duplicate field", unknown keys ignored.
std::expected<ImageArgs, std::string> read_image_args(const Json& value);

// The build's command text, in the fixed piece order; `profile_file` is given when the profile
// is not empty. The password never appears: with a user, " -Password $env:QUORVANT_IMAGE_PASSWORD".
std::string image_build_text(std::string_view script, std::string_view exe, const ImageArgs& args,
                             std::string_view profile_file);

// The build reader's rule: image_line, and a DONE path joins built-images.json before its event.
LineRule image_build_rule();

// Starts the build: "Сборка уже идёт" while one runs; then the locator's error, the executable
// path's or the profile file's system text, the start's errors. A profile is written to the data
// directory's image-profile.json and the script is given a copy of those bytes beside its own
// private copy, held until the build ends. With a user the child gets QUORVANT_IMAGE_PASSWORD.
// Returns at once; any thread.
std::expected<void, std::string> image_build(const ImageArgs& args);

// The "INFO " value of `script` for `iso`, the JSON reader's message, a FAIL text, else
// "ISO не прочитался: " and the trimmed output. Blocks; any thread.
std::expected<Json, std::string> image_info_with(std::string_view script, std::string_view exe, std::string_view iso);
// The same through the located Build-Image.ps1 and the program's own path (its system text).
std::expected<Json, std::string> image_info(std::string_view iso);

// Registers image_info, image_build, built_images and images_dir (image_cancel is with the
// other cancels).
void register_image_commands();

}  // namespace quorvant::deploy
