/*
 * Checks joining, splitting and prefix removal on literal paths of both styles, with the separator
 * following the base path and not the host.
 */
#include "core/path_text.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

TEST(JoinPath, UsesTheBaseSeparator) {
  EXPECT_EQ(join_path("C:\\Users\\u", "Quorvant"), "C:\\Users\\u\\Quorvant");
  EXPECT_EQ(join_path("C:\\", "x"), "C:\\x");
  EXPECT_EQ(join_path("/tmp/a", "b"), "/tmp/a/b");
  // A slash at the end of the base and one at the start of the name merge into one.
  EXPECT_EQ(join_path("/tmp/a/", "/b"), "/tmp/a/b");
}

TEST(JoinRelativePath, ConvertsTheSeparatorsOfTheRelativePart) {
  EXPECT_EQ(join_relative_path("/data/tweaks", "Приватность\\off.bat"), "/data/tweaks/Приватность/off.bat");
  EXPECT_EQ(join_relative_path("C:\\Data\\tweaks", "a/b\\c.reg"), "C:\\Data\\tweaks\\a\\b\\c.reg");
  EXPECT_EQ(join_relative_path("/data/tweaks/", "x.bat"), "/data/tweaks/x.bat");
}

TEST(StripVerbatimPrefix, HandlesDriveAndUncForms) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
  // The UNC form cannot just lose its prefix: the two leading backslashes of a share have to be
  // put back.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(strip_verbatim_prefix("C:\\x"), "C:\\x");
}

TEST(PathParts, NameAndParent) {
  EXPECT_EQ(file_name_of("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(parent_of("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(file_name_of("plain"), "plain");
}

}  // namespace
}  // namespace quorvant::core
