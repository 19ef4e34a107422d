/*
 * Lists USB disks and writes an ISO image to one of them by running the USB engine script. The
 * list is a blocking query whose deciding line is parsed strictly, rebuilt as UsbDisk records and
 * serialised again, so the page gets just the three known members. The write goes through
 * start_job instead, with a callback that locates the script and builds its command. In both, the
 * private script copy has to outlive the run.
 */
#include "deploy/usb.h"

#include "core/json_document.h"
#include "core/json_record.h"
#include "core/try.h"
#include "deploy/jobs.h"
#include "deploy/one_shot.h"
#include "deploy/scripts.h"
#include "shell/command.h"

namespace quorvant::deploy {

Json to_json(const UsbDisk& disk) {
  Json out = Json::object();
  out["number"] = disk.number;
  out["name"] = disk.name;
  out["sizeGb"] = disk.size_gb;
  return out;
}

std::expected<std::vector<UsbDisk>, std::string> read_usb_disks(std::string_view payload) {
  // The strict reader refuses a member given twice anywhere; the document gives the places.
  TRY(core::parse_json_strict(payload, ""));
  const core::JsonDocument doc = TRY(core::JsonDocument::parse(payload));
  const core::JsonNode& root = doc.root();
  if (root.type != Json::value_t::array) return std::unexpected(core::invalid_type(root, "a sequence") + doc.where(root.end));
  std::vector<UsbDisk> disks;
  for (const auto& node : root.children) {
    core::JsonRecord record = TRY(core::JsonRecord::open(doc, node, "struct UsbDisk"));
    UsbDisk disk;
    record.required("number", core::json_read::u32, disk.number)
        .required("name", core::json_read::text, disk.name)
        .required("sizeGb", core::json_read::number, disk.size_gb);
    // One check serves the three chained reads; a single bad record refuses the whole payload, so
    // no partial list is returned.
    if (record.error()) return std::unexpected(*record.error());
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::expected<Json, std::string> usb_list_with(std::string_view script) {
  CommandText text(script);
  text.flag("List");
  auto decide = [](std::string_view line) -> LineDecision {
    if (line.starts_with("DISKS ")) {
      // The 6 characters of "DISKS " are cut off, leaving the JSON array. A payload that does not
      // parse still decides the query, with the reader's error, so later lines are not consulted.
      auto disks = read_usb_disks(line.substr(6));
      if (!disks) return std::expected<Json, std::string>(std::unexpected(disks.error()));
      Json out = Json::array();
      for (const auto& d : *disks) out.push_back(to_json(d));
      return std::expected<Json, std::string>(std::move(out));
    }
    if (line.starts_with("FAIL ")) return std::expected<Json, std::string>(std::unexpected(std::string(line.substr(5))));
    return std::nullopt;
  };
  return run_one_shot(text.text(), decide, "Список дисков не получен: ");
}

std::expected<Json, std::string> usb_list() {
  // Kept in a local until the query returns, because PowerShell runs this copy.
  const shell::PrivateCopy script = TRY(usb_script());
  return usb_list_with(script.path);
}

std::string usb_write_text(std::string_view script, std::string_view iso, std::uint32_t disk) {
  CommandText text(script);
  text.value("Iso", iso).raw("Disk", std::to_string(disk)).merged();  // a decimal u32 cannot change the command
  return text.text();
}

std::expected<void, std::string> usb_write(std::string_view iso, std::uint32_t disk) {
  // The ISO path is copied into the callback, which must not depend on the caller's view.
  return start_job({JobKind::usb,
                    [iso = std::string(iso), disk]() -> std::expected<PreparedJob, std::string> {
                      shell::PrivateCopy script = TRY(usb_script());
                      // The files move into the prepared job so that the copy outlasts this
                      // callback; the command text is built from the path, a separate member.
                      return PreparedJob(usb_write_text(script.path, iso, disk), std::move(script.files));
                    },
                    {},
                    standard_rule(JobKind::usb)});
}

void register_usb_commands() {
  shell::register_command({"usb_list", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return usb_list(); }});
  shell::register_command({"usb_write", shell::RunMode::thread, false, [](const shell::CommandArgs& args) -> shell::CommandResult {
                             const std::string iso = TRY(args.text("iso"));
                             const std::uint32_t disk = TRY(args.u32("disk"));
                             return shell::null_or_error(usb_write(iso, disk));
                           }});
}

}  // namespace quorvant::deploy
