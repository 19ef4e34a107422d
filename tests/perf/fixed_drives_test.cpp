/*
 * Tests the listing of fixed drives on a simulated machine, where each drive is a folder under the
 * machine root and the "drives" setting can state its type and sizes. The first two tests compare
 * list_fixed_drives with statvfs of those folders or with the sizes set, all in decimal gigabytes.
 * The JSON form and the letter lookup need no machine state, so they get FixedDrive values made by
 * hand.
 */
#include "perf/fixed_drives.h"

#include <sys/statvfs.h>

#include <cmath>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/drives.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

class FixedDrivesTest : public testing::MachineTest {
 protected:
  fs::path drive_folder(char letter) const { return machine() / "drives" / std::string(1, letter); }
};

TEST_F(FixedDrivesTest, DefaultMachineHasOnlyItsFixedC) {
  auto drives = list_fixed_drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, "C:");

  // The expected size is f_blocks times f_frsize over 1e9, the decimal gigabyte: 64'000'000'000
  // bytes are 64.0, where binary units would give about 59.6.
  struct statvfs info {};
  ASSERT_EQ(::statvfs(drive_folder('C').c_str(), &info), 0);
  EXPECT_DOUBLE_EQ(drives[0].total_gb, static_cast<double>(info.f_blocks) * info.f_frsize / 1e9);
  // Free space moves while other programs write: near, not equal.
  EXPECT_NEAR(drives[0].free_gb, static_cast<double>(info.f_bavail) * info.f_frsize / 1e9, 1.0);
  EXPECT_LE(drives[0].free_gb, drives[0].total_gb);
}

TEST_F(FixedDrivesTest, OnlyFixedLettersFromCToZWithReadableSpace) {
  // C has its folder by default. F, G and H get none on purpose: G must be listed from its two set
  // sizes alone, while H has nothing to take a size from.
  for (char letter : {'A', 'B', 'D', 'E', 'I', 'Z'}) fs::create_directories(drive_folder(letter));
  set_machine_setting("drives", {
      {"A", {{"type", "fixed"}}},                                                // never examined
      {"B", {{"type", "fixed"}}},                                                // never examined
      {"C", {{"type", "fixed"}}},                                                // the default folder
      {"D", {{"type", "removable"}}},
      {"E", {{"type", "remote"}}},
      {"F", {{"type", "absent"}}},
      {"G", {{"type", "fixed"}, {"freeBytes", 5'500'000'000ull}, {"totalBytes", 64'000'000'000ull}}},  // no folder
      {"H", {{"type", "fixed"}}},                                                // no folder: no space
      {"I", {{"type", "fixed"}, {"freeBytes", 1'000'000'000ull}}},               // total from the folder
      {"Z", {{"type", "fixed"}}},
  });
  auto drives = list_fixed_drives();
  std::vector<std::string> letters;
  for (const auto& d : drives) letters.push_back(d.letter);
  // A and B are fixed and have folders, yet lie before C; D, E and F drop out by type and H for
  // want of sizes. The vectors compare in order, so the listing must also go by letter.
  EXPECT_EQ(letters, (std::vector<std::string>{"C:", "G:", "I:", "Z:"}));
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_DOUBLE_EQ(drives[1].free_gb, 5.5);
  EXPECT_DOUBLE_EQ(drives[1].total_gb, 64.0);
  EXPECT_DOUBLE_EQ(drives[2].free_gb, 1.0);
  EXPECT_DOUBLE_EQ(drives[2].total_gb, drives[0].total_gb);  // the same file system as C:

  struct Case {
    const char* root;
    platform::DriveType type;
  };
  // The letter counts in either case, with or without the backslash. Q is in no setting and has no
  // folder; a share path and a two-letter root name no drive at all, and each of these reads as
  // absent rather than as an error.
  const Case types[] = {{"C:\\", platform::DriveType::fixed},  {"c:", platform::DriveType::fixed},
                        {"D:\\", platform::DriveType::removable}, {"E:\\", platform::DriveType::remote},
                        {"F:\\", platform::DriveType::absent}, {"Q:\\", platform::DriveType::absent},
                        {"\\\\host\\share", platform::DriveType::absent}, {"CC:", platform::DriveType::absent}};
  for (const Case& c : types) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(platform::drive_type(c.root), c.type);
  }
}

TEST_F(FixedDrivesTest, JsonKeysInOrder) {
  // JSON has no NaN, so an unknown free space must come out as null, while the whole number 256.0
  // keeps its decimal.
  Json json = fixed_drives_json({{"C:", 12.5, 256.0}, {"D:", std::nan(""), 1.0}});
  EXPECT_EQ(core::to_compact(json),
            R"([{"letter":"C:","freeGb":12.5,"totalGb":256.0},{"letter":"D:","freeGb":null,"totalGb":1.0}])");
}

TEST(IsListedDrive, SameLengthAndLetterIgnoringCase) {
  const std::vector<FixedDrive> drives = {{"C:", 1, 2}, {"E:", 1, 2}};
  struct Case {
    const char* text;
    bool listed;
  };
  // Only case is forgiven. A missing colon, a trailing backslash or a blank on either side changes
  // the length and so fails, as does the empty text.
  const Case cases[] = {{"C:", true}, {"c:", true}, {"e:", true}, {"C", false}, {"C:\\", false},
                        {"D:", false}, {"", false}, {" C:", false}, {"C: ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_listed_drive(c.text, drives), c.listed);
  }
}

}  // namespace
}  // namespace quorvant::perf
