// Deployment jobs: the driver and image commands, their argument records and what the image
// commands call in the deployment subsystem.
#include "app/pending/pending.h"
#include "app/seams.h"
#include "platform/process.h"

namespace quorvant::deploy {

// Fails on every call, so a caller gets the message and no path to start.
std::expected<std::string, std::string> build_image_script() {
  return std::unexpected(std::string("В наборе нет сборщика образа (Build-Image.ps1)"));
}
std::expected<std::string, std::string> iso_script() {
  return std::unexpected(std::string("В наборе нет загрузчика ISO (Get-WindowsIso.ps1)"));
}
// Both workers take the pipe by value and drop it: no thread starts, no output is read and no
// event is reported.
void spawn_image_build_thread(platform::Pipe) {}
void spawn_iso_download_thread(platform::Pipe) {}
std::string built_images_path() { return {}; }
// Succeeds with an empty list whatever the text holds, so a caller sees "no images" and not a
// parse error.
std::expected<std::vector<std::string>, std::string> read_built_images(std::string_view) {
  return std::vector<std::string>{};
}

}  // namespace quorvant::deploy

namespace quorvant::app::pending {

using shell::RunMode;

namespace {

// Every field is defaulted, so an empty object passes and the page may send only what it needs. A
// field that is present must still have its type: {"dryRun": true} passes, while {"dryRun": "yes"}
// and {"dryRun": null} are refused.
std::expected<void, std::string> check_driver_args(const Json& value) {
  constexpr auto D = Presence::defaulted;
  return check_record(value, "DriverArgs",
                      {{"action", Field::text, D},        {"vendor", Field::text, D},
                       {"url", Field::text, D},           {"out", Field::text, D},
                       {"package", Field::text, D},       {"dir", Field::text, D},
                       {"components", Field::texts, D},   {"thenInstall", Field::text, D},
                       {"cleanInstall", Field::boolean, D}, {"msi", Field::boolean, D},
                       {"dryRun", Field::boolean, D},     {"safeMode", Field::boolean, D},
                       {"blockWu", Field::boolean, D},    {"removeBroadcast", Field::boolean, D},
                       {"keepPhysx", Field::boolean, D},  {"shaderCache", Field::boolean, D},
                       {"skipGpu", Field::boolean, D},    {"reboot", Field::boolean, D}});
}

// Only "iso" and "out" must be present. For example, {"iso": "a.iso"} is refused for the missing
// "out", and adding "out" as text is enough to pass.
std::expected<void, std::string> check_image_args(const Json& value) {
  constexpr auto D = Presence::defaulted;
  return check_record(value, "ImageArgs",
                      {{"iso", Field::text, Presence::required},
                       {"out", Field::text, Presence::required},
                       {"edition", Field::text, D},
                       {"level", Field::text, D},
                       {"profile", Field::text, D},
                       {"removeApps", Field::texts, D},
                       {"user", Field::text, D},
                       {"password", Field::text, D},
                       {"skipOobe", Field::boolean, D},
                       {"bypassChecks", Field::boolean, D},
                       {"drivers", Field::text, D},
                       {"os", Field::boolean, D},
                       {"allEditions", Field::boolean, D}});
}

}  // namespace

// Each row must match the real command's name, mode and arguments, with the arguments in reading
// order: iso_download reads "version", then "lang", then "out". Malformed arguments get their own
// error, and only well-formed ones reach the "not available" refusal. The four commands that start
// long work (driver_start, image_build, iso_download, usb_write) use the thread mode, and the
// queries that take arguments use the task mode. Names already registered are passed over, so this
// has to run after the real commands are registered.
void register_pending_deploy() {
  register_pending({
      {"built_images", RunMode::sync, Guard::none, {}},
      {"driver_cancel", RunMode::sync, Guard::none, {}},
      {"driver_info", RunMode::task, Guard::none,
       {{"action", Arg::text}, {"vendor", Arg::text}, {"branch", Arg::text}, {"gpu", Arg::text}}},
      {"driver_reboot", RunMode::sync, Guard::none, {}},
      {"driver_start", RunMode::thread, Guard::none, {{"args", Arg::record, check_driver_args}}},
      {"image_build", RunMode::thread, Guard::none, {{"args", Arg::record, check_image_args}}},
      {"image_cancel", RunMode::sync, Guard::none, {}},
      {"image_info", RunMode::task, Guard::none, {{"iso", Arg::text}}},
      {"images_dir", RunMode::sync, Guard::none, {}},
      {"iso_cancel", RunMode::sync, Guard::none, {}},
      {"iso_download", RunMode::thread, Guard::none, {{"version", Arg::text}, {"lang", Arg::text}, {"out", Arg::text}}},
      {"iso_langs", RunMode::task, Guard::none, {{"version", Arg::text}}},
      {"usb_list", RunMode::task, Guard::none, {}},
      {"usb_write", RunMode::thread, Guard::none, {{"iso", Arg::text}, {"disk", Arg::u32}}},
  });
}

}  // namespace quorvant::app::pending
