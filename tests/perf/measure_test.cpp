/*
 * Tests the system measurement at two levels: the parser that picks the answer out of a script's
 * output, and the measure_system command that runs the whole path. The command tests plant
 * registry values, Startup files and settings in a simulated machine, then compare the reply with
 * counts taken independently. Processes and memory are checked against what the host and the
 * platform layer report, so those checks use a tolerance or the same rounding instead of fixed
 * numbers. Failures at both levels are recognised by the same message prefix.
 */
#include "perf/measure.h"

#include <cmath>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/json.h"
#include "perf_commands.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "shell/command.h"
#include "machine/services.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

TEST(ParseMeasureOutput, TheLastLineIsTheAnswer) {
  struct Case {
    const char* name;
    std::string output;
    std::string value;  // compact; "" for a failure
  };
  // Only the last line counts, in both directions: warnings before it do no harm, and valid JSON
  // before a broken last line does not rescue the output. The carriage return left at the end of
  // the CRLF case is blank space to a JSON reader.
  const Case cases[] = {
      {"one line", R"({"a":1,"b":null})", R"({"a":1,"b":null})"},
      {"warnings before it", "WARNING: slow\nWARNING: again\n{\"a\":2}", R"({"a":2})"},
      {"CRLF lines", "WARNING: x\r\n{\"a\":3}\r", R"({"a":3})"},
      {"any JSON value", "text\n42", "42"},
      {"not JSON last", "{\"a\":1}\nGet-CimInstance : Access is denied.", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parse_measure_output(c.output);
    if (c.value.empty()) {
      ASSERT_FALSE(value);
      EXPECT_TRUE(value.error().starts_with("замер не удался: ")) << value.error();
    } else {
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(core::to_compact(*value), c.value);
    }
  }
  // An empty output gives the reader's own message for an empty input.
  EXPECT_EQ(parse_measure_output("").error(), "замер не удался: " + core::parse_json_strict("", "").error());
}

class MeasureSystem : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    register_perf_commands_once();
    set_machine_setting("measurePauseMs", 100);
  }
};

// Counts the entries of /proc whose names are all digits, one for each process; names such as
// "self" or "meminfo" are passed over.
std::uint64_t host_process_count() {
  std::uint64_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

TEST_F(MeasureSystem, AnswersTheSevenKeysFromThisMachineAndTheMachineRoot) {
  // Measured before anything is planted, so the later check rests on the increase and not on what
  // the default machine happens to start.
  auto before = shell::invoke_command("measure_system", Json::object());
  ASSERT_TRUE(before) << before.error();
  const std::uint64_t default_startup = (*before)["startup"].get<std::uint64_t>();  // the default machine's own
  // Two Run values of the 64-bit HKLM view (one named like PS*), one in HKCU, one in the 32-bit
  // view; two Startup files besides a desktop.ini.
  for (auto [root, view, name] : {std::tuple{platform::RegRoot::local_machine, platform::RegView::bits64, "Vendor"},
                                  std::tuple{platform::RegRoot::local_machine, platform::RegView::bits64, "psTool"},
                                  std::tuple{platform::RegRoot::current_user, platform::RegView::bits64, "Chat"},
                                  std::tuple{platform::RegRoot::local_machine, platform::RegView::bits32, "Old"}}) {
    auto key = platform::reg_create(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", view);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(name, platform::reg_sz("C:\\x.exe")));
  }
  fs::path user_startup = machine() / "drives/C/Users/user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup";
  fs::path common_startup = machine() / "drives/C/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup";
  write_text(user_startup / "Tool.lnk", "x");
  write_text(user_startup / "desktop.ini", "x");
  write_text(common_startup / "Agent.lnk", "x");
  write_text(common_startup / "Desktop.INI", "x");
  // A folder among the Startup files, which must not raise the count.
  fs::create_directories(common_startup / "folder");
  set_machine_setting("bootTimeMs", 23456);

  // Counted from the simulated services, stopped ones left out, to be compared with the reply's
  // "services".
  std::uint64_t running = 0;
  for (const auto& service : winsim::list_services()) running += service.running ? 1 : 0;
  auto memory = platform::memory_status();
  ASSERT_TRUE(memory);
  std::uint64_t processes_before = host_process_count();

  auto reply = shell::invoke_command("measure_system", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ramUsedGb", "ramTotalGb", "processes", "services", "startup", "cpuIdle", "bootMs"}));
  // Five fits Vendor, Chat and Old from the Run keys plus Tool.lnk and Agent.lnk, with psTool,
  // both desktop.ini files (in either case) and the folder left out.
  EXPECT_EQ((*reply)["startup"], default_startup + 5);
  EXPECT_EQ((*reply)["services"], running);
  EXPECT_EQ((*reply)["bootMs"], 23456);
  // Bytes to whole kB, then to GB with one decimal: 16500000 kB / 1048576 is 15.736, times 10
  // rounds to 157, giving 15.7.
  EXPECT_DOUBLE_EQ((*reply)["ramTotalGb"].get<double>(), std::round(static_cast<double>(memory->total / 1024) / 1048576 * 10) / 10);
  // Processes come and go on a busy machine: near the host's own count.
  EXPECT_NEAR((*reply)["processes"].get<double>(), static_cast<double>(processes_before), 50);
  // The load of the host cannot be foreseen, so only the range of a percentage is checked.
  double busy = (*reply)["cpuIdle"].get<double>();
  EXPECT_GE(busy, 0);
  EXPECT_LE(busy, 100);
}

TEST_F(MeasureSystem, WhatTheScriptPrintsDecidesTheReply) {
  struct Case {
    const char* mode;
    bool ok;
  };
  for (const Case& c : {Case{"warnings", true}, Case{"empty", false}, Case{"notJson", false}}) {
    SCOPED_TRACE(c.mode);
    // Chooses what the simulated script prints; the command itself is called the same way in each
    // case.
    set_machine_setting("measureOutput", c.mode);
    auto reply = shell::invoke_command("measure_system", Json::object());
    if (c.ok) {
      ASSERT_TRUE(reply) << reply.error();
      // No bootTimeMs is set in this test, and the measurement still succeeds with a null in that
      // place.
      EXPECT_TRUE((*reply)["bootMs"].is_null());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with("замер не удался: ")) << reply.error();
    }
  }
}

}  // namespace
}  // namespace quorvant::perf
