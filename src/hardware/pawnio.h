// Installing the PawnIO driver, which the companion needs for the mainboard's sensors and case
// fans: the newest setup program from the release service, checked for its publisher's
// signature, run, and the companion stopped so that its next start finds the driver.
#pragma once

#include <expected>
#include <string>

#include "hardware/pawnio_release.h"

namespace quorvant::hardware {

constexpr char PAWNIO_USER_AGENT[] = "Quorvant/0.6.54";

// The whole run against `source`: the edition guard, the release query, the download,
// bin\PawnIO_setup.exe written and held, the signature test, the setup started in its window and
// waited for without limit, then stop_hw_helper whatever its exit code. Result: the release's
// tag (possibly empty) after exit code 0 or 3010. Errors: the edition message; "установка PawnIO
// уже идёт" while another run is under way; "Нет связи с GitHub: ..."; the JSON reader's message;
// "В выпуске PawnIO нет установщика"; the system's text (bin, PowerShell); "Не сохранился
// установщик: ..."; the signature message (the file is deleted, also when it changed after the
// test); "Установщик не запустился: ..."; "Установщик PawnIO закрылся с кодом <i32>". Blocking;
// thread-safe.
std::expected<std::string, std::string> fans_install_pawnio_body(const PawnioSource& source);

}  // namespace quorvant::hardware
