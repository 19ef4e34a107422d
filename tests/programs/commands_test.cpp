/*
 * Drives the program commands through the shell's dispatcher, as a caller outside the module
 * would, and checks what they reply and what they change on the simulated machine. The fixture
 * registers the commands after the machine is set up; the tests then take program records from
 * list_programs and hand them back unchanged or deliberately damaged. A record therefore travels
 * from the listing through program_installed and uninstall_program, and a fresh listing confirms
 * the outcome. Malformed records go in as raw payload text, so the argument reader's own messages
 * are what is compared.
 */
#include "programs/commands.h"


#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "support/test_machine.h"

namespace quorvant::programs {
namespace {

// The default machine, its programs and uninstallers as they are, through the dispatcher.
class ProgramsCommands : public testing::MachineTest {
 protected:
  // The base comes first so that the machine exists before any command can be invoked on it.
  void SetUp() override {
    MachineTest::SetUp();
    register_programs_commands();
  }

  // A helper that returns a value cannot use ASSERT, so a failed call is recorded and an empty
  // array returned. The caller then fails on a missing program instead of reading an absent reply.
  static Json list() {
    auto reply = shell::invoke_command("list_programs", Json::object());
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(Json::array());
  }
  // Gives a null Json when no program has that name. Callers test is_null() both to stop early and
  // to prove that a program has gone.
  static Json named(const Json& list, const std::string& name) {
    for (const Json& p : list)
      if (p["name"] == name) return p;
    return nullptr;
  }
};

// Every fixture of the test program registers the commands; a second registration must not abort.
TEST_F(ProgramsCommands, RegisteringAgainKeepsTheCommandsAsTheyAre) {
  const shell::Command* before = shell::find_command("scan_leftovers");
  ASSERT_NE(before, nullptr);
  register_programs_commands();
  // Comparing addresses shows that the registered entry itself stayed in place; an equal copy put
  // in its stead would not pass.
  EXPECT_EQ(shell::find_command("scan_leftovers"), before);
  auto reply = shell::invoke_command("list_programs", Json::object());
  EXPECT_TRUE(reply) << reply.error();
}

TEST_F(ProgramsCommands, RunOnTheBlockingPoolExceptTheProbe) {
  for (auto [name, mode] : {std::pair{"list_programs", shell::RunMode::task},
                            std::pair{"uninstall_program", shell::RunMode::task},
                            std::pair{"program_installed", shell::RunMode::sync}}) {
    const shell::Command* command = shell::find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, mode) << name;
    EXPECT_FALSE(command->installed_only) << name;
  }
}

TEST_F(ProgramsCommands, TheDefaultMachineListsItsProgramsSorted) {
  std::vector<std::string> names;
  for (const Json& p : list()) names.push_back(p["name"]);
  ASSERT_GE(names.size(), 6u);
  for (const char* expected : {"NovaText Editor 3.2", "Fabrikam Runtime 14", "Northwind Game Launcher",
                               "Архиватор Вектор", "Tailspin Chat", "Photo Editor Pro", "Калькулятор"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // These are entries the listing must leave out, such as components, updates and system packages.
  // Each name is looked for exactly, so a changed spelling would pass unnoticed.
  for (const char* hidden : {"Fabrikam Runtime Components", "Security Update for Fabrikam Runtime (KB5034441)",
                             "Microsoft Store", "WindowsStore", "VCLibs.140.00"})
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;
}

TEST_F(ProgramsCommands, UninstallingRemovesTheProgramOfEachKind) {
  struct Case {
    std::string name;
    std::vector<std::string> exes;
    std::string folder;  // removed with it ("" for a Store app)
  };
  // The exes are expected in lower case and in this order, since the whole reply is compared. The
  // Store app has neither exes nor a folder to check.
  const std::vector<Case> cases = {
      {"NovaText Editor 3.2", {"novatext.exe", "spell.exe"}, "C:\\Program Files\\NovaText"},
      {"Fabrikam Runtime 14", {"fabrt.exe"}, "C:\\Program Files\\Fabrikam\\Runtime"},
      {"Архиватор Вектор", {"vektor-cli.exe", "vektor.exe"}, "C:\\Program Files (x86)\\Vektor"},
      {"Tailspin Chat", {"tailspin chat.exe"}, "C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat"},
      {"Photo Editor Pro", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is fetched anew in each round because the previous round removed a program. The
    // record is then kept and reused after the uninstall, when the list no longer has it.
    Json program = named(list(), c.name);
    ASSERT_FALSE(program.is_null());
    auto installed = shell::invoke_command("program_installed", {{"program", program}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, true);
    auto reply = shell::invoke_command("uninstall_program", {{"program", program}});
    ASSERT_TRUE(reply) << reply.error();
    // The reply is a pair: the exit code, then the names of the program's executables. For
    // NovaText it is [0, ["novatext.exe", "spell.exe"]].
    EXPECT_EQ(*reply, Json::array({0, c.exes}));
    EXPECT_EQ(*shell::invoke_command("program_installed", {{"program", program}}), false);
    EXPECT_TRUE(named(list(), c.name).is_null());
    if (!c.folder.empty()) {
      EXPECT_FALSE(platform::path_exists(c.folder));
    }
  }
}

TEST_F(ProgramsCommands, AMalformedProgramIsRefusedWithTheReadersMessage) {
  // A real record is the base, so each case differs from an accepted one in a single field and the
  // error can come only from that field.
  Json good = named(list(), "NovaText Editor 3.2");
  ASSERT_FALSE(good.is_null());
  auto without = [&](const char* key) {
    Json p = good;
    p.erase(key);
    return p;
  };
  auto with = [&](const char* key, Json value) {
    Json p = good;
    p[key] = std::move(value);
    return p;
  };
  const std::string prefix = "invalid args `program` for command `program_installed`: ";
  struct Case {
    std::string label;
    std::string payload;
    std::string error;  // "" when accepted
  };
  // sizeMb may be absent, null or fractional, while a missing icon is an error. The repeated key
  // is written as raw text because a Json object cannot hold the same key twice. That record lacks
  // other fields as well, yet the duplicate is what gets reported.
  const std::vector<Case> cases = {
      {"no sizeMb", core::to_compact(Json{{"program", without("sizeMb")}}), ""},
      {"null sizeMb", core::to_compact(Json{{"program", with("sizeMb", nullptr)}}), ""},
      {"fractional sizeMb", core::to_compact(Json{{"program", with("sizeMb", 1.5)}}), ""},
      {"unknown key", core::to_compact(Json{{"program", with("extra", Json::array())}}), ""},
      {"no icon", core::to_compact(Json{{"program", without("icon")}}), prefix + "missing field `icon`"},
      {"number name", core::to_compact(Json{{"program", with("name", 5)}}),
       prefix + "invalid type: integer `5`, expected a string"},
      {"text size", core::to_compact(Json{{"program", with("sizeMb", "1")}}),
       prefix + "invalid type: string \"1\", expected f64"},
      {"repeated key", R"({"program": {"id": "a", "id": "b"}})", prefix + "duplicate field `id`"},
      {"not a record", R"({"program": "NovaText"})", prefix + "invalid type: string \"NovaText\", expected struct Program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The payload goes in as text so that parsing is part of the test; invoke_command would take a
    // Json value already built.
    auto reply = shell::invoke_command_payload("program_installed", shell::Payload::text(c.payload));
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << reply.error();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvant::programs
