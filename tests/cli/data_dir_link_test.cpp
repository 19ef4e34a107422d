// A data directory that leads through a link, planted before the start: the modes say so and
// leave the folder the link leads to as it was.
#include <gtest/gtest.h>

#include <map>

#include "cli_catalog.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Json FLAG_IS_ONE = {{"op", "set"}, {"h", "HKCU"}, {"k", "Software\\QuorvantTest"}, {"v", "Flag"},
                           {"t", "dword"}, {"d", 1}};

class DataDirLinkTest : public CliCatalogTest {
 protected:
  void SetUp() override {
    CliCatalogTest::SetUp();
    write_catalog(Json::array({tweak("flag", {{"checks", Json::array({FLAG_IS_ONE})}})}));
    write_script("flag\\apply.bat",
                 "@echo off\r\nreg add \"HKCU\\Software\\QuorvantTest\" /v Flag /t REG_DWORD /d 1 /f >nul\r\n");
    // Another folder of the user's, with what a data directory would hold.
    write_text(outside() / "journal.jsonl", "{\"canary\":1}\n");
    write_text(outside() / "portable" / "other" / "keep.txt", "kept");
    write_text(outside() / "Quorvant" / "portable" / "older" / "keep.txt", "kept too");
    write_text(outside() / "canary.txt", "canary");
  }

  fs::path outside() const { return temp_.path() / "outside"; }

  // Every file and folder below the outside folder, with the files' contents.
  std::map<std::string, std::string> outside_tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(outside())) {
      std::string name = entry.path().lexically_relative(outside()).string();
      tree[name] = entry.is_directory() ? "(folder)" : read_text(entry.path());
    }
    return tree;
  }
};

TEST_F(DataDirLinkTest, ModesRefuseADataDirectoryBehindALinkAndTouchNothingThere) {
  const fs::path data_dir = local_app_data() / "Quorvant";
  const fs::path linked_local = temp_.path() / "linked-local";
  struct Case {
    const char* name;
    fs::path local;  // LOCALAPPDATA
    fs::path link;   // what the message names
  };
  const Case cases[] = {
      {"the data directory is a link (as a junction the user made)", local_app_data(), data_dir},
      {"LOCALAPPDATA is a link to a folder with a data directory", linked_local, linked_local},
  };
  fs::create_directory_symlink(outside(), linked_local);
  fs::remove_all(data_dir);
  fs::create_directory_symlink(outside(), data_dir);
  const auto before = outside_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv local("LOCALAPPDATA", c.local.c_str());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"},
                                                 std::vector<std::string>{"--run", "flag"},
                                                 std::vector<std::string>{"--list"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      json doc = document(args, 2);
      ASSERT_TRUE(doc["error"].is_string()) << doc.dump();
      const std::string error = doc["error"];
      EXPECT_NE(error.find(" не используется: " + c.link.string() + " — ссылка на другую папку"), std::string::npos)
          << error;
      EXPECT_EQ(outside_tree(), before);
    }
  }
  // No run took place.
  EXPECT_TRUE(tool_calls("reg.exe").empty());
}

}  // namespace
}  // namespace quorvant::testing
