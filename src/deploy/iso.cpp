/*
 * Lists the languages of a Windows version and downloads its ISO, both through one PowerShell
 * script. The language query blocks: iso_langs takes a private script copy and iso_langs_with
 * picks the answer out of the printed lines. The download is a job: iso_download hands start_job a
 * prepare step and the standard ISO rule, and progress then arrives as events from the reader
 * thread. No state is kept here; the job slot is what limits downloads to one at a time.
 */
#include "deploy/iso.h"

#include "core/json_record.h"
#include "core/text.h"
#include "core/try.h"
#include "deploy/jobs.h"
#include "deploy/one_shot.h"
#include "deploy/scripts.h"
#include "shell/command.h"

namespace quorvant::deploy {
namespace {

// A JSON array of texts, or the reader's message.
std::expected<Json, std::string> text_array(std::string_view payload) {
  Json value = TRY(core::parse_json_strict(payload, ""));
  if (!value.is_array()) return std::unexpected(core::invalid_type(value, "a sequence"));
  // An empty array passes, as there is nothing to check; ["en", 5] is refused at the 5.
  for (const auto& item : value)
    if (!item.is_string()) return std::unexpected(core::invalid_type(item, "a string"));
  return value;
}

}  // namespace

std::expected<Json, std::string> iso_langs_with(std::string_view script, std::string_view version) {
  CommandText text(script);
  text.value("Version", version).flag("List");
  // A LANGS payload of the wrong shape is still an answer, namely an error, so the query does not
  // fall back to the general text below.
  auto decide = [](std::string_view line) -> LineDecision {
    if (line.starts_with("LANGS ")) return text_array(line.substr(6));
    if (line.starts_with("FAIL ")) return std::expected<Json, std::string>(std::unexpected(std::string(line.substr(5))));
    return std::nullopt;
  };
  return run_one_shot(text.text(), decide, "Microsoft не ответил: ");
}

std::expected<Json, std::string> iso_langs(std::string_view version) {
  // The local owns the copy while the blocking query runs the script from it.
  const shell::PrivateCopy script = TRY(iso_script());
  return iso_langs_with(script.path, version);
}

std::string iso_download_text(std::string_view script, std::string_view version, std::string_view lang,
                              std::string_view out) {
  CommandText text(script);
  // Merged because start_job discards the child's error output; without it PowerShell errors would
  // not reach the reader.
  text.value("Version", version).value("Lang", lang).value("Out", out).merged();
  return text.text();
}

std::expected<void, std::string> iso_download(std::string_view version, std::string_view lang, std::string_view out) {
  // The closure owns copies of the three texts, so it does not depend on the caller's buffers. It
  // runs only after the busy check, so a refused download never locates the script.
  return start_job({JobKind::iso,
                    [version = std::string(version), lang = std::string(lang),
                     out = std::string(out)]() -> std::expected<PreparedJob, std::string> {
                      shell::PrivateCopy script = TRY(iso_script());
                      return PreparedJob(iso_download_text(script.path, version, lang, out), std::move(script.files));
                    },
                    {},
                    standard_rule(JobKind::iso)});
}

void register_iso_commands() {
  shell::register_command({"iso_langs", shell::RunMode::task, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             return iso_langs(TRY(args.text("version")));
                           }});
  shell::register_command({"iso_download", shell::RunMode::thread, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // Arguments are taken one by one, and the first that fails returns
                             // its error before any job is started.
                             const std::string version = TRY(args.text("version"));
                             const std::string lang = TRY(args.text("lang"));
                             const std::string out = TRY(args.text("out"));
                             return shell::null_or_error(iso_download(version, lang, out));
                           }});
}

}  // namespace quorvant::deploy
