// The engine scripts: where they are and the PowerShell command text that runs one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/payloads.h"

namespace quorvant::shell {
struct DataRootSources;
}

namespace quorvant::deploy {

enum class EngineScript { gpu_driver, iso, build_image, usb };

// The locator of `script` over the given data-root candidates (tests give a fixture folder as
// the program folder).
std::expected<shell::PrivateCopy, std::string> locate_script(EngineScript script, const shell::DataRootSources& sources);

// Each engine script under the data root's tweaks\_engine\scripts, read once, checked and copied
// in that layout into a private folder (shell::PrivateFiles; the image builder's copy with the
// data root's catalog.json, which it reads): PowerShell runs the copy, which the caller holds
// until it has ended. Errors: the data root's own error unchanged, or the script's missing-file text (also for
// a folder in its place), or the check's text: a script inside the unpacked tweak payload must
// still match the build's digest (it is restored from the program when changed; refused when
// that fails). Safe on any thread.
std::expected<shell::PrivateCopy, std::string> gpu_driver_script();
std::expected<shell::PrivateCopy, std::string> iso_script();
std::expected<shell::PrivateCopy, std::string> build_image_script();
std::expected<shell::PrivateCopy, std::string> usb_script();

// Builds "& '<path>' -Name 'value' -Switch ... [ *>&1]": every value through shell::ps_quote
// except the few the caller vouches for (raw()).
class CommandText {
 public:
  explicit CommandText(std::string_view script_path);
  // " -Name 'value'".
  CommandText& value(std::string_view name, std::string_view value);
  // " -Name value" unquoted: only for a checked action word, a decimal number or a fixed
  // $env: expression, which cannot change the command.
  CommandText& raw(std::string_view name, std::string_view value);
  // " -Name".
  CommandText& flag(std::string_view name);
  // " *>&1": every stream merged into standard output.
  CommandText& merged();
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorvant::deploy
