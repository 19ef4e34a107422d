#include "updater/install.h"

#include "core/path_text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/app_exit.h"
#include "shell/data_dir.h"
#include "shell/private_files.h"
#include "shell/product.h"
#include "updater/setup_program.h"

namespace quorvant::updater {
namespace {

bool is_absolute(std::string_view path) { return core::is_windows_path(path) || path.starts_with('/'); }

std::string in_quotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

// cmd.exe expands %NAME% even inside double quotes and ends a quoted text at a quote or a line
// end, so such a path would remove something else, or nothing while the reply says success.
bool safe_for_cmd(std::string_view path) {
  for (unsigned char c : path)
    if (c == '"' || c == '%' || c < 0x20) return false;
  return true;
}

std::string not_removed(std::string_view path) {
  return "Ничего не удалено: путь нельзя передать cmd.exe без искажения (символы % или \"): " + std::string(path);
}

}  // namespace

std::expected<void, std::string> install_run() {
  auto bytes = stored_setup_program();
  std::string_view program(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // TEMP is the user's and the setup program starts elevated: it is written where only this
  // program writes, and held there until it has started.
  auto setup = shell::private_copy(setup_program_file_name(), program);
  if (!setup) return std::unexpected("Не удалось распаковать установщик: " + setup.error());
  if (!setup->files.unchanged()) return std::unexpected("Установщик изменился после записи, запуск отменён: " + setup->path);
  TRY(start_setup_program(setup->path, {}));
  setup->files.keep();
  return {};
}

std::optional<std::string> framework_data_dir() {
  auto local = platform::get_env("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  std::string dir = core::join_path(*local, shell::APP_IDENTIFIER);
  if (!platform::is_directory(dir)) return std::nullopt;
  return dir;
}

std::string removal_command(int pid, const std::string& data_dir, const std::optional<std::string>& framework_dir,
                            const std::optional<std::string>& exe) {
  // The folders are removed once this process has ended, however long its exit takes.
  std::string s = "powershell -NoProfile -Command \"Wait-Process -Id " + std::to_string(pid) +
                  " -ErrorAction SilentlyContinue\" & rmdir /s /q " + in_quotes(data_dir);
  if (framework_dir && framework_dir->find("quorvant") != std::string::npos)
    s += " & rmdir /s /q " + in_quotes(*framework_dir);
  if (exe) s += " & del /f /q " + in_quotes(*exe);
  return s;
}

std::expected<void, std::string> self_destruct() {
  std::string data_dir = shell::app_data_dir();
  // Whatever is removed must be this program's own folder: an absolute path named exactly so.
  if (core::file_name_of(data_dir) != shell::PRODUCT_NAME || !is_absolute(data_dir))
    return std::unexpected("неожиданная папка данных: " + data_dir);
  std::optional<std::string> exe;
  if (auto path = platform::current_exe_path()) exe = *path;
  auto framework_dir = framework_data_dir();
  if (framework_dir && framework_dir->find("quorvant") == std::string::npos) framework_dir.reset();  // not removed
  for (const auto& path : {std::optional<std::string>(data_dir), framework_dir, exe})
    if (path && !safe_for_cmd(*path)) return std::unexpected(not_removed(*path));

  std::string s = removal_command(platform::current_pid(), data_dir, framework_dir, exe);
  platform::ChildCommand cmd{"cmd.exe", "cmd.exe /s /c \"" + s + "\"", {}};
  TRY(platform::spawn(cmd));
  shell::request_app_exit(0);
  return {};
}

}  // namespace quorvant::updater
