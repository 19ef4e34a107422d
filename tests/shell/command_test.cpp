#include "shell/command.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

TEST(CommandArgs, ReadsTypedValuesAndWrapsErrors) {
  CommandArgs args("tray_set", Json{{"on", "true"}, {"n", 5}, {"neg", -1}, {"big", 5000000000ULL}, {"f", nullptr}});
  EXPECT_EQ(args.boolean("on").error(),
            "invalid args `on` for command `tray_set`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(args.boolean("x").error(), "invalid args `x` for command `tray_set`: command tray_set missing required key x");
  EXPECT_EQ(args.u32("n").value(), 5u);
  EXPECT_TRUE(args.u32("neg").error().find("invalid value: integer `-1`") != std::string::npos);
  EXPECT_TRUE(args.u32("big").error().find("invalid value") != std::string::npos);
  EXPECT_EQ(args.u64("big").value(), 5000000000ULL);
  EXPECT_FALSE(args.optional_text("f").value());
  EXPECT_FALSE(args.optional_text("absent").value());
  EXPECT_TRUE(args.any("f").value().is_null());
}

TEST(CommandArgs, BytesPayloadIsRefused) {
  CommandArgs args("write_store", std::nullopt);
  EXPECT_EQ(args.text("name").error(),
            "invalid args `name` for command `write_store`: command write_store expected a value for key name but "
            "the IPC call used a bytes payload");
}

TEST(Dispatch, UnknownNamesAndInstalledOnlyGuard) {
  register_command({"test_echo", RunMode::sync, false, [](const CommandArgs& a) -> CommandResult { return a.any("v"); }});
  register_command({"test_guarded", RunMode::task, true, [](const CommandArgs&) -> CommandResult { return 1; }});
  EXPECT_EQ(invoke_command("test_echo", Json{{"v", {1, 2}}}).value(), Json({1, 2}));
  EXPECT_EQ(invoke_command("Test_echo", Json::object()).error(), "Command Test_echo not found");
  EXPECT_EQ(invoke_command("short", Json::object()).error(), "Command short not found");
  EXPECT_EQ(invoke_command("test_guarded", Json::object()).error(), "Работает только в установленной версии Quorvant");
}

}  // namespace
}  // namespace quorvant::shell
