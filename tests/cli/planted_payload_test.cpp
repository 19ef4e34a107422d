// --run through the built program while a folder on the way to a payload script has been replaced,
// by another program of the user, with a link to a folder of its own holding a planted script.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "platform/registry.h"
#include "quorvant_child.h"
#include "shell/payloads.h"
#include "support/test_machine.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* CATEGORY = "Пуск и панель задач";
constexpr const char* SCRIPT = "clock-seconds.reg";
const std::string PLANTED = core::encode_utf16le(
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\PlantedThroughALink]\r\n\"v\"=dword:00000001\r\n");

using PlantedPayloadTest = MachineTest;

TEST_F(PlantedPayloadTest, ARunImportsThePayloadsOwnScriptWhereverItsFoldersLead) {
  auto unpacked = shell::unpacked_tweak_payload();
  ASSERT_TRUE(unpacked);
  const fs::path payload = *unpacked;
  const fs::path script = fs::path("tweaks") / CATEGORY / SCRIPT;
  const struct {
    const char* name;
    fs::path folder;  // the folder replaced by a link
  } cases[] = {
      {"a category folder", payload / "tweaks" / CATEGORY},
      {"the tweaks folder", payload / "tweaks"},
      {"the payload's own folder", payload},
  };
  const std::string original = read_text(payload / script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path planted = lead_elsewhere(c.folder, payload / script, PLANTED);
    ChildRun run = run_quorvant({"--run", "clock-seconds"}, temp_.path());
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(platform::reg_open(platform::RegRoot::local_machine, "SOFTWARE\\PlantedThroughALink"));
    // The payload is its own again; the user's folder keeps what it held.
    EXPECT_FALSE(fs::is_symlink(c.folder));
    EXPECT_EQ(read_text(payload / script), original);
    EXPECT_EQ(read_text(planted), PLANTED);
  }
}

}  // namespace
}  // namespace quorvant::testing
