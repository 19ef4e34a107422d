/*
 * Reads the user's region through the locale_info command while the test changes the simulated
 * registry key behind it. The reply has both fields in every case here, and a value that cannot be
 * read as text becomes an empty string.
 */
#include "shell/locale_info.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

class LocaleInfoTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing::register_shell_commands_once();
  }
  static Json reply() { return invoke_command("locale_info", Json::object()).value(); }
};

constexpr std::string_view GEO = "Control Panel\\International\\Geo";

TEST_F(LocaleInfoTest, NationAndNameOfTheGeoKey) {
  // The simulated machine starts with these values.
  EXPECT_EQ(core::to_compact(reply()), R"({"nation":"203","name":"RU"})");
  auto key = platform::reg_create(platform::RegRoot::current_user, GEO);
  ASSERT_TRUE(key);
  // The number matches the earlier text, so the empty reply comes from the value's type alone.
  ASSERT_TRUE(key->set_value("Nation", platform::reg_dword(203)));  // not text: empty
  // Expandable strings count as text.
  ASSERT_TRUE(key->set_value("Name", platform::reg_expand_sz("BY")));
  EXPECT_EQ(core::to_compact(reply()), R"({"nation":"","name":"BY"})");
  ASSERT_TRUE(key->delete_value("Name"));
  EXPECT_EQ(core::to_compact(reply()), R"({"nation":"","name":""})");
}

TEST_F(LocaleInfoTest, MissingOrUnreadableKeyGivesEmptyTexts) {
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::current_user, GEO, true));
  EXPECT_EQ(core::to_compact(reply()), R"({"nation":"","name":""})");
  // Lifts the denial first, so that the second empty reply comes from the missing key.
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::current_user, GEO, false));
  ASSERT_TRUE(platform::reg_delete_tree(platform::RegRoot::current_user, GEO));
  EXPECT_EQ(core::to_compact(reply()), R"({"nation":"","name":""})");
}

}  // namespace
}  // namespace quorvant::shell
