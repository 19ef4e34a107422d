// The ISO and USB commands' back-end half: the language and disk queries' reading of the
// script's answer, the command texts and the download's progress rules, through fixture scripts.
#include <gtest/gtest.h>

#include "deploy/iso.h"
#include "deploy/usb.h"
#include "deploy_fixture.h"

namespace quorvant::deploy {
namespace {

using fixture::DeployTest;

// Goes in front of each fixture body, so that the arguments of the real command line bind as they
// would in the shipped script. The closing line break lets the body start on its own line.
constexpr std::string_view ISO_PARAMS = R"(param(
    [ValidateSet('10', '11')]
    [string]$Version = '11',
    [string]$Lang = 'Russian',
    [string]$Out = '',
    [switch]$List
)
)";

constexpr std::string_view USB_PARAMS = R"(param(
    [switch]$List,
    [string]$Iso = '',
    [long]$Disk = -1
)
)";

class IsoUsbTest : public DeployTest {};

TEST_F(IsoUsbTest, LanguageListIsTheFirstLangsOrFailLine) {
  struct Case {
    std::string body;
    std::string version;
    std::expected<Json, std::string> result;
  };
  // STEP is passed over and the first LANGS or FAIL line decides, so a FAIL wins over a later
  // LANGS. A leading space keeps a line from counting as LANGS, and it is quoted in the error
  // instead. Version 12 is outside the ValidateSet, so the body never runs and the quoted output
  // is empty. In the NUL case the array takes 11 characters, hence column 12.
  const std::vector<Case> cases = {
      {"out STEP Запрос\nout LANGS [\"English\",\"Russian\"]\n", "11", Json{"English", "Russian"}},
      {"out  LANGS [\"Russian\"]\n", "11", std::unexpected(std::string("Microsoft не ответил: LANGS [\"Russian\"]"))},
      {"out LANGS {\"a\":1}\n", "11", std::unexpected(std::string("invalid type: map, expected a sequence"))},
      {"out FAIL Сервис недоступен\nout LANGS []\n", "10", std::unexpected(std::string("Сервис недоступен"))},
      {"out LANGS []\n", "12", std::unexpected(std::string("Microsoft не ответил: "))},
      // LANGS ["English"], a NUL byte and "junk": the reader sees the whole line, which is not JSON.
      {"raw 4c414e4753205b22456e676c697368225d006a756e6b0a\nout LANGS [\"Russian\"]\n", "11",
       std::unexpected(std::string("syntax error while parsing value - invalid literal; last read: '<U+0000>' at line 1, column 12"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(iso_langs_with(fixture("Get-WindowsIso.ps1", std::string(ISO_PARAMS) + c.body), c.version), c.result);
  }
}

TEST_F(IsoUsbTest, CommandTextsPassEveryValue) {
  // An empty target is still passed, as two quotes, and leaves the choice to the script. The
  // redirection *>&1 merges PowerShell's other streams into its output, so that errors and
  // warnings reach the reader too.
  EXPECT_EQ(iso_download_text("C:\\s\\Get-WindowsIso.ps1", "11", "Russian", ""),
            "& 'C:\\s\\Get-WindowsIso.ps1' -Version '11' -Lang 'Russian' -Out '' *>&1");
  // Inside single quotes PowerShell reads two quotes as one, so the apostrophe in the path is
  // doubled. The disk number stays unsigned and unquoted.
  EXPECT_EQ(usb_write_text("C:\\s\\Write-Usb.ps1", "D:\\it's.iso", 4294967295u),
            "& 'C:\\s\\Write-Usb.ps1' -Iso 'D:\\it''s.iso' -Disk 4294967295 *>&1");
}

TEST_F(IsoUsbTest, DiskListReadsUsbDiskRecordsStrictly) {
  struct Case {
    std::string line;
    std::expected<Json, std::string> result;
  };
  // An unknown field such as bus is dropped, but a missing one, a repeated one, a negative number
  // or a fraction refuses the whole list. A repeated number must not be settled by taking the last
  // value, since it chooses the disk to be written.
  const std::vector<Case> cases = {
      {"DISKS []", Json::array()},
      {"DISKS [{\"number\":2,\"name\":\"SanDisk\",\"sizeGb\":14.9,\"bus\":\"USB\"}]",
       Json::array({Json{{"number", 2}, {"name", "SanDisk"}, {"sizeGb", 14.9}}})},
      {"DISKS [{\"number\":2,\"name\":\"SanDisk\"}]", std::unexpected(std::string("missing field `sizeGb`"))},
      {"DISKS [{\"number\":2,\"number\":3,\"name\":\"x\",\"sizeGb\":1}]", std::unexpected(std::string("duplicate"))},
      {"DISKS [{\"number\":-1,\"name\":\"x\",\"sizeGb\":1}]", std::unexpected(std::string("invalid value"))},
      {"DISKS [{\"number\":1.5,\"name\":\"x\",\"sizeGb\":1}]", std::unexpected(std::string("invalid type"))},
      {"FAIL Нет прав", std::unexpected(std::string("Нет прав"))},
      {"просто вывод", std::unexpected(std::string("Список дисков не получен: просто вывод"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = usb_list_with(fixture("Write-Usb.ps1", std::string(USB_PARAMS) + "out " + c.line + "\n"));
    // A list is compared whole; of an error only the telling part is looked for.
    if (c.result) {
      EXPECT_EQ(got, c.result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(c.result.error()), std::string::npos) << got.error();
    }
  }
}

}  // namespace
}  // namespace quorvant::deploy
