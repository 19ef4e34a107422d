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
    case EngineScript::usb: break;
  }
  return {"Write-Usb.ps1", "В наборе нет записи на флешку (Write-Usb.ps1)"};
}

}  // namespace

std::expected<std::string, std::string> locate_script(EngineScript script, const shell::DataRootSources& sources) {
  auto [file, missing] = script_file(script);
  std::string path = TRY(shell::resolve_data_root(sources));
  for (std::string_view part : {std::string_view("tweaks"), std::string_view("_engine"), std::string_view("scripts"), file})
    path = core::join_path(path, part);
  if (!platform::is_regular_file(path)) return std::unexpected(std::string(missing));
  if (auto checked = shell::verify_payload_file(path); !checked)
    return std::unexpected("Скрипт " + std::string(file) + " не прошёл проверку перед запуском: " + checked.error());
  return path;
}

std::expected<std::string, std::string> gpu_driver_script() {
  return locate_script(EngineScript::gpu_driver, shell::default_data_root_sources());
}
std::expected<std::string, std::string> iso_script() {
  return locate_script(EngineScript::iso, shell::default_data_root_sources());
}
std::expected<std::string, std::string> build_image_script() {
  return locate_script(EngineScript::build_image, shell::default_data_root_sources());
}
std::expected<std::string, std::string> usb_script() {
  return locate_script(EngineScript::usb, shell::default_data_root_sources());
}

CommandText::CommandText(std::string_view script_path) : text_("& " + shell::ps_quote(script_path)) {}

CommandText& CommandText::value(std::string_view name, std::string_view value) {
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
