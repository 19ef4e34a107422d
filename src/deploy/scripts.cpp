/*
 * Finds an engine script under the data root, makes a private copy of it and composes the command
 * line that runs the copy. The four named locators go through locate_script, which resolves the
 * root, tests for the file and only then reads and copies it, so each stage has its own error.
 * CommandText is a separate appender: it starts with the call operator and the quoted path, and
 * each call adds to the end, so call order is text order.
 */
#include "deploy/scripts.h"

#include "core/path_text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "shell/data_root.h"
#include "shell/payloads.h"
#include "shell/powershell.h"

namespace quorvant::deploy {
namespace {

struct ScriptFile {
  std::string_view file;
  std::string_view missing;
};

ScriptFile script_file(EngineScript script) {
  switch (script) {
    case EngineScript::gpu_driver: return {"Gpu-Driver.ps1", "В наборе нет модуля драйверов (Gpu-Driver.ps1)"};
    case EngineScript::iso: return {"Get-WindowsIso.ps1", "В наборе нет загрузчика ISO (Get-WindowsIso.ps1)"};
    case EngineScript::build_image: return {"Build-Image.ps1", "В наборе нет сборщика образа (Build-Image.ps1)"};
    // The usb case leaves the switch so that the return below serves it and also gives the
    // function a value on every path.
    case EngineScript::usb: break;
  }
  return {"Write-Usb.ps1", "В наборе нет записи на флешку (Write-Usb.ps1)"};
}

constexpr std::string_view SCRIPTS_FOLDER = "tweaks\\_engine\\scripts";
constexpr std::string_view CATALOG = "tweaks\\catalog.json";

// The script read once and checked, copied in the data root's own layout into a private folder.
// The image builder reads the catalog of the data root it lies in, so its copy has the catalog too.
std::expected<shell::PrivateCopy, std::string> private_script(const std::string& root, EngineScript script,
                                                              const std::string& relative) {
  const std::string bytes = TRY(shell::read_payload_file(core::join_relative_path(root, relative)));
  shell::PrivateCopy copy = TRY(shell::private_copy(relative, bytes));
  // A catalog that cannot be read or added fails the whole copy, and locate_script then reports it
  // under the script's name.
  if (script == EngineScript::build_image)
    TRY(copy.files.add(CATALOG, TRY(shell::read_payload_file(core::join_relative_path(root, CATALOG)))));
  return copy;
}

}  // namespace

std::expected<shell::PrivateCopy, std::string> locate_script(EngineScript script, const shell::DataRootSources& sources) {
  auto [file, missing] = script_file(script);
  const std::string root = TRY(shell::resolve_data_root(sources));
  const std::string relative = std::string(SCRIPTS_FOLDER) + "\\" + std::string(file);
  // Tested before the copy so that an absent script gets its own message instead of the check's
  // prefix.
  if (!platform::is_regular_file(core::join_relative_path(root, relative))) return std::unexpected(std::string(missing));
  auto copy = private_script(root, script, relative);
  if (!copy) return std::unexpected("Скрипт " + std::string(file) + " не прошёл проверку перед запуском: " + copy.error());
  return copy;
}

std::expected<shell::PrivateCopy, std::string> gpu_driver_script() {
  return locate_script(EngineScript::gpu_driver, shell::default_data_root_sources());
}
std::expected<shell::PrivateCopy, std::string> iso_script() {
  return locate_script(EngineScript::iso, shell::default_data_root_sources());
}
std::expected<shell::PrivateCopy, std::string> build_image_script() {
  return locate_script(EngineScript::build_image, shell::default_data_root_sources());
}
std::expected<shell::PrivateCopy, std::string> usb_script() {
  return locate_script(EngineScript::usb, shell::default_data_root_sources());
}

CommandText::CommandText(std::string_view script_path) : text_("& " + shell::ps_quote(script_path)) {}

CommandText& CommandText::value(std::string_view name, std::string_view value) {
  // Only the value is quoted; the name goes in as it stands, so it must be a fixed parameter name.
  // value("Iso", "D:\a.iso") adds -Iso 'D:\a.iso' after a space.
  text_ += " -" + std::string(name) + " " + shell::ps_quote(value);
  return *this;
}

CommandText& CommandText::raw(std::string_view name, std::string_view value) {
  text_ += " -" + std::string(name) + " " + std::string(value);
  return *this;
}

CommandText& CommandText::flag(std::string_view name) {
  text_ += " -" + std::string(name);
  return *this;
}

CommandText& CommandText::merged() {
  text_ += " *>&1";
  return *this;
}

}  // namespace quorvant::deploy
