/*
 * Turns requests about GPU drivers into command text for a script. Detect and Latest run it once
 * and answer from the lines it prints, while the long actions go through start_job with text built
 * from a DriverArgs record. Either way the script is a private copy obtained just before use: a
 * query keeps it in a local until the run ends, and a job takes over its files. Only action words
 * checked against a fixed set are written raw; other texts go through value().
 */
#include "deploy/drivers.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/json_record.h"
#include "core/try.h"
#include "core/text.h"
#include "deploy/jobs.h"
#include "deploy/line_protocol.h"
#include "deploy/one_shot.h"
#include "deploy/scripts.h"
#include "platform/process.h"
#include "shell/command.h"

namespace quorvant::deploy {
namespace {

constexpr std::array<std::string_view, 7> START_ACTIONS = {"Download", "Prepare", "Install", "Clean",
                                                           "Abort",    "Unblock", "Export"};

// Gives the error message for an action outside START_ACTIONS, or nullopt when it is known. The
// match is exact, so "install" is refused although "Install" is accepted.
std::optional<std::string> unknown_action(const DriverArgs& args) {
  if (std::find(START_ACTIONS.begin(), START_ACTIONS.end(), args.action) != START_ACTIONS.end()) return std::nullopt;
  return "неизвестное действие " + args.action;
}

}  // namespace

std::expected<DriverArgs, std::string> read_driver_args(const Json& value) {
  namespace rd = core::json_read;
  auto doc = core::JsonDocument::of(value);
  // The names stand in the order of the DriverArgs fields, which is how an array argument is
  // matched to them, so a new field needs the same position in both places.
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct DriverArgs",
                                      {"action", "vendor", "url", "out", "package", "dir", "components", "thenInstall",
                                       "cleanInstall", "msi", "dryRun", "safeMode", "blockWu", "removeBroadcast",
                                       "keepPhysx", "shaderCache", "skipGpu", "reboot"});
  DriverArgs a;
  r.absent_or("action", rd::text, a.action).absent_or("vendor", rd::text, a.vendor).absent_or("url", rd::text, a.url);
  r.absent_or("out", rd::text, a.out).absent_or("package", rd::text, a.package).absent_or("dir", rd::text, a.dir);
  r.absent_or("components", rd::texts, a.components).absent_or("thenInstall", rd::text, a.then_install);
  r.absent_or("cleanInstall", rd::boolean, a.clean_install).absent_or("msi", rd::boolean, a.msi);
  r.absent_or("dryRun", rd::boolean, a.dry_run).absent_or("safeMode", rd::boolean, a.safe_mode);
  r.absent_or("blockWu", rd::boolean, a.block_wu).absent_or("removeBroadcast", rd::boolean, a.remove_broadcast);
  r.absent_or("keepPhysx", rd::boolean, a.keep_physx).absent_or("shaderCache", rd::boolean, a.shader_cache);
  r.absent_or("skipGpu", rd::boolean, a.skip_gpu).absent_or("reboot", rd::boolean, a.reboot);
  // The chained reads above do not return early; a wrong type in any of them is picked up here,
  // before the record is handed out.
  if (r.error()) return std::unexpected(*r.error());
  return a;
}

std::expected<std::string, std::string> driver_start_text(std::string_view script, const DriverArgs& a) {
  // Repeats the check made in driver_start because this function can also be called on its own,
  // and the action is written raw below.
  if (auto unknown = unknown_action(a)) return std::unexpected(*unknown);
  CommandText text(script);
  text.raw("Action", a.action);  // one of the fixed words above
  const std::pair<std::string_view, const std::string*> values[] = {
      {"Vendor", &a.vendor}, {"Url", &a.url}, {"Out", &a.out}, {"Package", &a.package}, {"Dir", &a.dir},
      {"ThenInstall", &a.then_install}};
  // An empty text means "not given", so its parameter is left out rather than passed empty.
  for (const auto& [name, value] : values)
    if (!value->empty()) text.value(name, *value);
  if (!a.components.empty()) {
    std::string joined;
    // Components travel as a single value: {"a", "b"} becomes "a,b".
    for (const auto& c : a.components) joined += (joined.empty() ? "" : ",") + c;
    text.value("Components", joined);
  }
  const std::pair<std::string_view, bool> switches[] = {
      {"CleanInstall", a.clean_install}, {"Msi", a.msi},           {"DryRun", a.dry_run},
      {"SafeMode", a.safe_mode},         {"BlockWU", a.block_wu},  {"RemoveBroadcast", a.remove_broadcast},
      {"KeepPhysX", a.keep_physx},       {"ShaderCache", a.shader_cache}, {"SkipGpu", a.skip_gpu},
      {"Reboot", a.reboot}};
  // A switch that is off is simply not mentioned, so the command never spells out a false.
  for (const auto& [name, on] : switches)
    if (on) text.flag(name);
  return text.merged().text();
}

// Runs a query and lets `decide` look at the output line by line. The outer optional of its result
// says whether a line settles the query, and the inner expected says with what. The action is
// written raw, so callers must have checked it.
std::expected<Json, std::string> driver_info_with(std::string_view script, std::string_view action, std::string_view vendor,
                                                  std::string_view branch, std::string_view gpu) {
  CommandText text(script);
  text.raw("Action", action);  // checked by the caller: Detect or Latest
  if (!vendor.empty()) text.value("Vendor", vendor);
  if (!branch.empty()) text.value("Branch", branch);
  if (!gpu.empty()) text.value("Gpu", gpu);
  // Outlives the single calls of `decide`, which gathers WARN texts here until an answer comes.
  // With WARN "w" followed by INFO {"x":1}, the result is {"x":1,"warnings":["w"]}.
  Json warnings = Json::array();
  auto decide = [&warnings](std::string_view line) -> LineDecision {
    auto m = parse_script_line(line);
    // nullopt leaves the query open, so lines that are not script messages are passed over.
    if (!m) return std::nullopt;
    if (m->kind == MessageKind::warn) warnings.push_back(m->text);
    if (m->kind == MessageKind::fail) return std::expected<Json, std::string>(std::unexpected(m->text));
    if (m->kind != MessageKind::info) return std::nullopt;
    // Only an object has room for the extra key; any other INFO value is returned as it is and the
    // gathered warnings are dropped.
    if (m->data.is_object()) m->data["warnings"] = warnings;
    return std::expected<Json, std::string>(std::move(m->data));
  };
  return run_one_shot(text.merged().text(), decide, "Модуль драйверов не ответил: ");
}

std::expected<Json, std::string> driver_info(std::string_view action, std::string_view vendor, std::string_view branch,
                                             std::string_view gpu) {
  // Refusing other words here is what allows the action to be written raw later, and it happens
  // before the script is fetched.
  if (action != "Detect" && action != "Latest") return std::unexpected("неизвестный запрос " + std::string(action));
  // Held in a named local so that the copy lasts until the blocking run below has returned.
  const shell::PrivateCopy script = TRY(gpu_driver_script());
  return driver_info_with(script.path, action, vendor, branch, gpu);
}

// Hands start_job a preparation step instead of finished text, so the script is fetched only when
// that step runs. The step captures `args` by reference and therefore must not be run after this
// function returns.
std::expected<void, std::string> driver_start(const DriverArgs& args) {
  return start_job({JobKind::driver,
                    [&args]() -> std::expected<PreparedJob, std::string> {
                      // Checked before the script is fetched, so a wrong action is reported even
                      // when the script cannot be had.
                      if (auto unknown = unknown_action(args)) return std::unexpected(*unknown);
                      shell::PrivateCopy script = TRY(gpu_driver_script());
                      // The job takes over the files so that they outlast this step. The text
                      // reads only `path` and the move touches only `files`, so the order in which
                      // the two arguments are evaluated does not matter.
                      return PreparedJob(TRY(driver_start_text(script.path, args)), std::move(script.files));
                    },
                    {},
                    standard_rule(JobKind::driver)});
}

std::expected<void, std::string> driver_reboot() {
  platform::Process child = TRY(platform::spawn({"shutdown.exe", "shutdown.exe /r /t 5", {}}));
  // shutdown.exe schedules the restart five seconds ahead and exits without waiting for it, so the
  // wait below is short.
  child.wait();
  return {};
}

void register_driver_commands() {
  shell::register_command({"driver_info", shell::RunMode::task, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // Each TRY returns from the handler, so the first argument that
                             // cannot be read is the error reported and no query starts.
                             const std::string action = TRY(args.text("action"));
                             const std::string vendor = TRY(args.text("vendor"));
                             const std::string branch = TRY(args.text("branch"));
                             const std::string gpu = TRY(args.text("gpu"));
                             return driver_info(action, vendor, branch, gpu);
                           }});
  shell::register_command({"driver_start", shell::RunMode::thread, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // A record that cannot be read returns from the handler inside this
                             // expression, before driver_start is called.
                             return shell::null_or_error(driver_start(TRY(args.record<DriverArgs>("args", read_driver_args))));
                           }});
  shell::register_command({"driver_reboot", shell::RunMode::sync, false, [](const shell::CommandArgs&) -> shell::CommandResult {
                             return shell::null_or_error(driver_reboot());
                           }});
}

}  // namespace quorvant::deploy
