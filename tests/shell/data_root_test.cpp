/*
 * Checks the order in which resolve_data_root looks for a folder holding tweaks/catalog.json: the
 * program folder, the unpacked archive, then QUORVANT_DATA. The archive is unpacked below the data
 * directory even when the program folder wins. The fixture unsets QUORVANT_DATA, so the third
 * candidate exists only in tests that set it. A last test covers strip_verbatim_prefix by itself.
 */
#include "shell/data_root.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "test_payload.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
using quorvant::testing::ScopedEnv;
using fixture::TestPayload;

const TestPayload& archive() {
  static const TestPayload p("abcdefabcdef0123", {{"tweaks/catalog.json", "{}"}});
  return p;
}

// Its content can't be unpacked, which takes the archive out of the running and lets later
// candidates be tested.
const TestPayload& broken_archive() {
  static const TestPayload p = TestPayload::raw("abcdefabcdef9999", "not an xz stream");
  return p;
}

class DataRootTest : public quorvant::testing::MachineTest {
 protected:
  // The last part has to equal the identifier given to archive(), which names the unpacked folder.
  fs::path unpacked() const { return local_app_data() / "Quorvant/portable/abcdefabcdef0123"; }
  // A catalog.json is all it takes for a folder to be accepted as a root.
  std::string folder_with_catalog(const std::string& name) {
    write_text(temp_.path() / name / "tweaks/catalog.json", "{}");
    return (temp_.path() / name).string();
  }
  ScopedEnv no_data_env_{"QUORVANT_DATA", nullptr};
};

TEST_F(DataRootTest, ProgramFolderWinsButTheArchiveIsStillUnpacked) {
  std::string program = folder_with_catalog("program");
  auto root = resolve_data_root({program, &archive().payload()});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, fs::canonical(program).string());
  EXPECT_TRUE(fs::is_regular_file(unpacked() / "tweaks/catalog.json"));
}

// The program folder named here is never created; a missing folder is passed over without an
// error.
TEST_F(DataRootTest, UnpackedArchiveIsTheRootWhenTheProgramFolderHasNoCatalog) {
  auto root = resolve_data_root({(temp_.path() / "empty-program").string(), &archive().payload()});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, fs::canonical(unpacked()).string());
}

TEST_F(DataRootTest, QuorvantDataIsTheLastCandidate) {
  std::string data = folder_with_catalog("data");
  ScopedEnv env("QUORVANT_DATA", data.c_str());
  auto root = resolve_data_root({(temp_.path() / "program").string(), &broken_archive().payload()});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, fs::canonical(data).string());
  // With the archive unpacked, it comes first.
  auto unpacked_root = resolve_data_root({std::nullopt, &archive().payload()});
  ASSERT_TRUE(unpacked_root);
  EXPECT_EQ(*unpacked_root, fs::canonical(unpacked()).string());
}

// The bytes FF FE are not valid UTF-8. The variable is dropped altogether and not even listed, so
// nothing follows the colon.
TEST_F(DataRootTest, QuorvantDataThatIsNotUnicodeIsIgnored) {
  std::string data = folder_with_catalog("data");
  ScopedEnv env("QUORVANT_DATA", "\xFF\xFE");
  auto root = resolve_data_root({std::nullopt, &broken_archive().payload()});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "Папка tweaks с catalog.json не найдена. Проверенные места: ");
}

TEST_F(DataRootTest, NotFoundListsThePlacesLookedAtButNotAFailedArchive) {
  std::string program = (temp_.path() / "program").string();
  std::string data = (temp_.path() / "data").string();
  ScopedEnv env("QUORVANT_DATA", data.c_str());
  auto root = resolve_data_root({program, &broken_archive().payload()});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "Папка tweaks с catalog.json не найдена. Проверенные места: " + program + "; " + data);
}

// On Linux /proc/self/exe links to the running executable, which gives the expected folder
// independently of the code under test.
TEST_F(DataRootTest, DefaultSourcesAreThisExecutablesFolderAndTheBuiltArchive) {
  DataRootSources sources = default_data_root_sources();
  ASSERT_TRUE(sources.program_folder);
  EXPECT_EQ(*sources.program_folder, fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(sources.tweak_archive, &tweak_payload());
  auto root = resolve_data_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_TRUE(fs::is_regular_file(fs::path(*root) / "tweaks/catalog.json"));
}

TEST(StripVerbatimPrefix, KeepsUncFormsAndIsCaseSensitive) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\u\\Quorvant", "C:\\Users\\u\\Quorvant"},
      {"\\\\?\\UNC\\server\\share\\data", "\\\\?\\UNC\\server\\share\\data"},
      {"\\\\?\\unc\\server\\share", "unc\\server\\share"},
      {"C:\\plain", "C:\\plain"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"/home/u/data", "/home/u/data"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in), c.out) << c.in;
  // The invalid byte FF comes back as U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(strip_verbatim_prefix("/tmp/\xFF"), "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvant::shell
