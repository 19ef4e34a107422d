// vssadmin.exe list shadows / delete shadows [/for=<drive>] [/all] [/quiet]: the system drive's
// restore points (machine/restore_points.h) are its shadow copies; other drives have none.
// machine.json "consoleLanguage": "ru" makes it speak Russian in the OEM code page, as a Russian
// Windows does.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "machine/restore_points.h"
#include "system_protection.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;

struct Texts {
  std::string_view banner;
  std::string_view invalid_command;
  std::string_view not_elevated;
  std::string_view no_items;
  std::string_view error;  // followed by the reason
  std::string_view copy_set;   // followed by the set number
  std::string_view contained;  // followed by the creation time
  std::string_view volume;
  std::string_view deleted;  // the count between these two
  std::string_view deleted_end;
};

constexpr Texts ENGLISH = {
    "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool\r\n"
    "(C) Copyright 2001-2013 Microsoft Corp.\r\n\r\n",
    "Error: Invalid command.\r\n\r\n",
    "Error: You don't have the correct permissions to run this command.  Please run this utility from a command\r\n"
    "window that has elevated administrator privileges.\r\n",
    "No items found that satisfy the query.\r\n",
    "Error: ",
    "Contents of shadow copy set ID: ",
    "   Contained 1 shadow copies at creation time: ",
    "      Original Volume: ",
    "Successfully deleted ",
    " shadow copies.\r\n",
};

constexpr Texts RUSSIAN = {
    "vssadmin 1.1 - Программа командной строки для управления службой теневого копирования тома\r\n"
    "(C) Корпорация Майкрософт (Microsoft Corp.), 2001-2013.\r\n\r\n",
    "Ошибка: недопустимая команда.\r\n\r\n",
    "Ошибка: недостаточно прав для выполнения этой команды. Запустите программу из окна\r\n"
    "командной строки с повышенными правами администратора.\r\n",
    "Элементы, удовлетворяющие запросу, не найдены.\r\n",
    "Ошибка: ",
    "Содержимое набора теневых копий с кодом: ",
    "   Теневых копий на момент создания: 1, время создания: ",
    "      Исходный том: ",
    "Удалено теневых копий: ",
    ".\r\n",
};

// The restore points that are shadow copies of the drive named by /for= (all drives without it).
std::vector<winsim::RestorePoint> shadows_for(const std::vector<std::string>& args) {
  for (size_t i = 3; i < args.size(); ++i) {
    if (!core::ascii_lower(args[i]).starts_with("/for=")) continue;
    if (drive_letter(args[i].substr(5)) != system_drive_letter()) return {};
  }
  return winsim::restore_points();
}

}  // namespace

int run_vssadmin(const Invocation& call) {
  bool russian = quorvant::platform::machine_settings()->console_language == "ru";
  const Texts& t = russian ? RUSSIAN : ENGLISH;
  auto say = [russian](const std::string& text) { out(russian ? core::encode_cp866(text) : text); };

  const auto& args = call.args;
  std::string verb = args.size() > 2 ? core::ascii_lower(args[1]) + " " + core::ascii_lower(args[2]) : "";
  std::string text(t.banner);
  if (verb != "list shadows" && verb != "delete shadows") {
    say(text + std::string(t.invalid_command));
    return 1;
  }
  if (!quorvant::platform::process_elevated()) {
    say(text + std::string(t.not_elevated));
    return 2;
  }
  auto shadows = shadows_for(args);
  if (shadows.empty()) {
    say(text + std::string(t.no_items));
    return 1;
  }
  std::string drive(1, system_drive_letter());
  if (verb == "list shadows") {
    for (const auto& p : shadows)
      text += std::string(t.copy_set) + "{" + std::to_string(p.sequence) + "}\r\n" + std::string(t.contained) +
              p.created + "\r\n" + std::string(t.volume) + "(" + drive +
              ":)\\\\?\\Volume{5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d64}\\\r\n\r\n";
    say(text);
    return 0;
  }
  bool quiet = false;
  for (size_t i = 3; i < args.size(); ++i) quiet = quiet || is_switch(args[i], "quiet");
  auto removed = winsim::delete_restore_points();
  if (!removed) {
    say(text + std::string(t.error) + removed.error() + "\r\n");
    return 2;
  }
  say(text + (quiet ? "" : std::string(t.deleted) + std::to_string(*removed) + std::string(t.deleted_end)));
  return 0;
}

}  // namespace winsim
