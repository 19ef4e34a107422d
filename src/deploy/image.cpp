/*
 * Builds customised Windows images and queries a medium, both by running a PowerShell script and
 * reading the lines it prints. A build passes from read_image_args through image_build to
 * start_job, which calls prepare_build for the script copy and command text; the job's reader
 * thread then hands lines to image_build_rule, which turns them into events. A query takes no job
 * slot: image_info goes through run_one_shot and blocks until there is an answer. The password
 * travels outside the command text, so image_build and image_build_text have to agree on when it
 * is sent and under which name.
 */
#include "deploy/image.h"

#include "core/json_record.h"
#include "core/try.h"
#include "deploy/built_images.h"
#include "deploy/jobs.h"
#include "deploy/line_protocol.h"
#include "deploy/one_shot.h"
#include "deploy/scripts.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::deploy {
namespace {

// Used both for the child's environment entry and for the $env: reference in the command text; the
// two must match or the script gets an empty password.
constexpr std::string_view PASSWORD_VARIABLE = "QUORVANT_IMAGE_PASSWORD";

// {"A", "B"} gives "A,B". Items are not escaped, so a comma inside one reads as a separator.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

constexpr std::string_view PROFILE_FILE = "image-profile.json";

// Locates the script, finds the program's path and writes the profile file; what to run. The
// build reads the profile from a copy beside the script's, where only this program writes: the
// data directory's file can be swapped by another process while the build runs.
std::expected<PreparedJob, std::string> prepare_build(const ImageArgs& args) {
  // The order decides which error the page sees: a script that cannot be located is reported
  // before a failing executable path or profile write.
  shell::PrivateCopy script = TRY(build_image_script());
  const std::string exe = TRY(platform::current_exe_path());
  std::string profile_file;
  // Without a profile nothing is written and the path stays empty; image_build_text tests the same
  // args.profile, so it then leaves out -ProfileFile.
  if (!args.profile.empty()) {
    TRY(platform::write_file_atomic(shell::data_file_path(PROFILE_FILE), args.profile));
    profile_file = TRY(script.files.add(PROFILE_FILE, args.profile));
  }
  // The files move into the job along with the text that names them, so the copies outlive this
  // function and last as long as the slot holds them.
  return PreparedJob(image_build_text(script.path, exe, args, profile_file), std::move(script.files));
}

}  // namespace

LineRule image_build_rule() {
  return [](std::string_view line) -> std::optional<LineEvent> {
    auto message = image_line(line);
    if (!message) return std::nullopt;
    // Recorded before the event is returned, and so before it is emitted: a page that asks for
    // built_images on "done" finds the new image in the list.
    if (message->kind == MessageKind::done) record_built_image(message->text);
    return LineEvent{to_json(*message), is_final(message->kind)};
  };
}

std::expected<ImageArgs, std::string> read_image_args(const Json& value) {
  namespace rd = core::json_read;
  auto doc = core::JsonDocument::of(value);
  // The names follow the declaration order of ImageArgs, which is also the order of an array
  // argument; a name inserted in the middle would shift the values after it.
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct ImageArgs",
                                      {"iso", "out", "edition", "level", "profile", "removeApps", "user", "password",
                                       "skipOobe", "bypassChecks", "drivers", "os", "allEditions"});
  // Optional fields that are absent keep the struct's empty or false defaults, which
  // image_build_text takes as "leave this parameter out".
  ImageArgs a;
  r.required("iso", rd::text, a.iso).required("out", rd::text, a.out);
  r.absent_or("edition", rd::text, a.edition).absent_or("level", rd::text, a.level).absent_or("profile", rd::text, a.profile);
  r.absent_or("removeApps", rd::texts, a.remove_apps).absent_or("user", rd::text, a.user);
  r.absent_or("password", rd::text, a.password).absent_or("skipOobe", rd::boolean, a.skip_oobe);
  r.absent_or("bypassChecks", rd::boolean, a.bypass_checks).absent_or("drivers", rd::text, a.drivers);
  r.absent_or("os", rd::boolean, a.os).absent_or("allEditions", rd::boolean, a.all_editions);
  // One check after all the reads is enough, since the record keeps the error; a partly filled
  // struct is not returned.
  if (r.error()) return std::unexpected(*r.error());
  return a;
}

// Values are quoted by value(), but the password reference goes through raw(): inside single
// quotes PowerShell would pass the text "$env:..." instead of expanding it.
std::string image_build_text(std::string_view script, std::string_view exe, const ImageArgs& a, std::string_view profile_file) {
  CommandText text(script);
  text.value("Iso", a.iso).value("Out", a.out).value("Exe", exe);
  if (!a.edition.empty()) text.value("Edition", a.edition);
  if (!a.level.empty()) text.value("Level", a.level);
  if (!a.profile.empty()) text.value("ProfileFile", profile_file);
  if (!a.remove_apps.empty()) text.value("RemoveApps", joined(a.remove_apps));
  // The password stays in the child's environment: a command line is readable by any process.
  if (!a.user.empty()) text.value("User", a.user).raw("Password", "$env:" + std::string(PASSWORD_VARIABLE));
  if (a.skip_oobe) text.flag("SkipOobe");
  if (a.bypass_checks) text.flag("BypassChecks");
  if (!a.drivers.empty()) text.value("Drivers", a.drivers);
  if (a.os) text.flag("OS");
  if (a.all_editions) text.flag("AllEditions");
  // start_job sends the child's error output to the null device, so the streams are merged to let
  // error messages reach the pipe and the line rule.
  return text.merged().text();
}

std::expected<void, std::string> image_build(const ImageArgs& args) {
  std::vector<std::pair<std::string, std::string>> env;
  // Same condition as -User and -Password in image_build_text; a password given without a user is
  // dropped.
  if (!args.user.empty()) env.emplace_back(PASSWORD_VARIABLE, args.password);
  // Capturing args by reference holds because start_job calls prepare before it returns; the
  // reader thread gets only the rule.
  return start_job({JobKind::image, [&args] { return prepare_build(args); }, std::move(env), image_build_rule()});
}

std::expected<Json, std::string> image_info_with(std::string_view script, std::string_view exe, std::string_view iso) {
  CommandText text(script);
  text.value("Iso", iso).value("Exe", exe).flag("Info");
  // The first five characters are the tag, the rest is the answer. An INFO value that does not
  // parse ends the query with the JSON reader's message, and nullopt leaves the line undecided.
  auto decide = [](std::string_view line) -> LineDecision {
    if (line.starts_with("INFO ")) return core::parse_json_strict(line.substr(5), "");
    if (line.starts_with("FAIL ")) return std::expected<Json, std::string>(std::unexpected(std::string(line.substr(5))));
    return std::nullopt;
  };
  return run_one_shot(text.text(), decide, "ISO не прочитался: ");
}

std::expected<Json, std::string> image_info(std::string_view iso) {
  const std::string exe = TRY(platform::current_exe_path());
  // Kept in a local so that the script copy exists until the blocking query below has returned.
  const shell::PrivateCopy script = TRY(build_image_script());
  return image_info_with(script.path, exe, iso);
}

void register_image_commands() {
  shell::register_command({"image_info", shell::RunMode::task, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             return image_info(TRY(args.text("iso")));
                           }});
  shell::register_command({"image_build", shell::RunMode::thread, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             return shell::null_or_error(image_build(TRY(args.record<ImageArgs>("args", read_image_args))));
                           }});
  shell::register_command({"built_images", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return built_images(); }});
  shell::register_command({"images_dir", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return images_dir(); }});
}

}  // namespace quorvant::deploy
