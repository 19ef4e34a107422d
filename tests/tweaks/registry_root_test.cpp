/*
 * Checks how short root names such as HKLM turn into registry roots and how keys are opened under
 * them. root_from_name matches names exactly, open_root_key yields a key for reading or a
 * RegError, and parse_root_key yields the key or nothing. Keys are looked up in the 64-bit branch.
 */
#include "tweaks/registry_root.h"

#include <gtest/gtest.h>

#include "support/reg_value_print.h"
#include "support/test_machine.h"

namespace quorvant::tweaks {
namespace {

using namespace platform;

class RegistryRootTest : public testing::MachineTest {};

TEST_F(RegistryRootTest, RootNamesAreMatchedExactly) {
  EXPECT_EQ(root_from_name("HKLM"), RegRoot::local_machine);
  EXPECT_EQ(root_from_name("HKCU"), RegRoot::current_user);
  EXPECT_EQ(root_from_name("HKCR"), RegRoot::classes_root);
  EXPECT_EQ(root_from_name("HKU"), RegRoot::users);
  EXPECT_EQ(root_from_name("HKCC"), RegRoot::current_config);
  for (const char* other : {"hklm", "HKEY_LOCAL_MACHINE", "HKLM ", "", "HKUS"}) EXPECT_FALSE(root_from_name(other)) << other;
}

TEST_F(RegistryRootTest, OpensFor64BitReadingOrYieldsNothing) {
  auto cv = parse_root_key("HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(cv);
  EXPECT_EQ(cv->value("CurrentBuild"), reg_sz("22631"));
  EXPECT_EQ(cv->set_value("x", reg_dword(1)).error(), RegError::access_denied);  // opened for reading only

  // No WOW6432Node redirection: the 64-bit branch is what opens.
  ASSERT_TRUE(reg_create(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Only32"));
  EXPECT_FALSE(parse_root_key("HKLM", "SOFTWARE\\Only32"));

  EXPECT_FALSE(parse_root_key("HKEY_LOCAL_MACHINE", "SOFTWARE"));
  EXPECT_FALSE(parse_root_key("HKLM", "SOFTWARE\\Missing"));
  EXPECT_EQ(open_root_key("HKLM", "SOFTWARE\\Missing").error(), RegError::not_found);
  // An unknown root name is reported as invalid_name, so a caller can tell it from a known root
  // without the key, which is not_found.
  EXPECT_EQ(open_root_key("hklm", "SOFTWARE").error(), RegError::invalid_name);

  // A key that exists but may not be read is nothing to parse_root_key; only open_root_key tells
  // the reason.
  ASSERT_TRUE(reg_set_deny_read(RegRoot::current_user, "Control Panel\\Mouse", true));
  EXPECT_FALSE(parse_root_key("HKCU", "Control Panel\\Mouse"));
  EXPECT_EQ(open_root_key("HKCU", "Control Panel\\Mouse").error(), RegError::access_denied);
}

TEST_F(RegistryRootTest, HkuOpensAUserHiveBySecurityIdentifier) {
  // An empty path opens the root itself, here to list the loaded user hives.
  auto users = parse_root_key("HKU", "");
  ASSERT_TRUE(users);
  // The last hive is taken to be the user's, and the next assertion stops the test if it is not.
  std::string sid = users->subkeys()->back();
  ASSERT_TRUE(sid.starts_with("S-1-5-21-"));
  auto mouse = parse_root_key("HKU", sid + "\\Control Panel\\Mouse");
  ASSERT_TRUE(mouse);
  // HKCU is a view of the current user's hive under HKU, so both ways must give the same value.
  EXPECT_EQ(mouse->value("MouseSpeed"), parse_root_key("HKCU", "Control Panel\\Mouse")->value("MouseSpeed"));
  EXPECT_TRUE(parse_root_key("HKU", ".DEFAULT"));
}

}  // namespace
}  // namespace quorvant::tweaks
