// Every mode that loads the catalog answers the data-root search's or the loader's message.
#include <filesystem>
#include <gtest/gtest.h>

#include "cli_catalog.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

// The tweak id, the level and missing.json need not exist. The catalog's error is the expected
// answer in every mode, so a mode that judged its own argument first would fail here.
const std::vector<std::vector<std::string>> CATALOG_MODES = {
    {"--list"}, {"--check"}, {"--check", "a"}, {"--run", "a"}, {"--run", "a", "--action", "revert"},
    {"--level", "1"}, {"--profile", "missing.json"}};

class CatalogErrorsTest : public CliCatalogTest {
 protected:
  // Compares the whole document, so a second member beside "error" fails too; the printed
  // arguments tell which mode differed.
  void expect_error_everywhere(const std::string& message) {
    for (const auto& args : CATALOG_MODES) {
      EXPECT_EQ(document(args, 2), (nlohmann::json{{"error", message}})) << ::testing::PrintToString(args);
    }
  }
  // The messages print the resolved path. fs::canonical throws when the path does not exist, so
  // the tweaks folder must still be there when this is called.
  std::string catalog_path() { return (fs::canonical(tweaks_dir()) / "catalog.json").string(); }
};

TEST_F(CatalogErrorsTest, CatalogOfAnotherProgram) {
  write_text(tweaks_dir() / "catalog.json",
             R"({"app": "other", "version": "1", "categories": [], "tweaks": []})");
  expect_error_everywhere("catalog.json не от Кворванта");
}

TEST_F(CatalogErrorsTest, CatalogThatIsNotUtf8) {
  write_text(tweaks_dir() / "catalog.json", "{\"app\": \"quorvant\xff\"}");
  expect_error_everywhere(catalog_path() + ": stream did not contain valid UTF-8");
}

TEST_F(CatalogErrorsTest, CatalogThatDoesNotParseNamesThePlace) {
  write_text(tweaks_dir() / "catalog.json", "{\n  \"app\": \"quorvant\",\n  \"version\": 1\n}");
  nlohmann::json doc = document({"--list"}, 2);
  std::string message = doc["error"];
  EXPECT_TRUE(message.starts_with(catalog_path() + ": ")) << message;
  EXPECT_NE(message.find("line 3"), std::string::npos) << message;
  // The other modes are held to the text --list gave, which leaves its exact wording and column
  // open.
  for (const auto& args : CATALOG_MODES) EXPECT_EQ(document(args, 2)["error"], message);
}

TEST_F(CatalogErrorsTest, CatalogNestedTooDeepIsAnErrorNotACrash) {
  std::string options = std::string(50000, '[') + std::string(50000, ']');
  write_text(tweaks_dir() / "catalog.json",
             R"({"app": "quorvant", "version": "1", "moduleApi": 1, "categories": [], "tweaks": [{"id": "a", "options": )" +
                 options + "}]}");
  for (const auto& args : CATALOG_MODES) {
    std::string message = document(args, 2)["error"];
    EXPECT_TRUE(message.starts_with(catalog_path() + ": recursion limit exceeded at line 1, column "))
        << ::testing::PrintToString(args) << message;
  }
}

TEST_F(CatalogErrorsTest, NoDataRootListsThePlacesTried) {
  fs::remove_all(tweaks_dir());
  // The tweak archive cannot be unpacked: a file stands where its folder goes (its lock is free; a
  // lock that cannot be used has a message of its own).
  fs::remove_all(local_app_data() / "Quorvant" / "portable");
  write_text(local_app_data() / "Quorvant" / "portable", "not a folder");
  fs::path nowhere = temp_.path() / "nowhere";
  // The variable names a folder that is never created, so the search tries it in vain and lists it
  // after the program's folder.
  ScopedEnv data("QUORVANT_DATA", nowhere.c_str());
  expect_error_everywhere("Папка tweaks с catalog.json не найдена. Проверенные места: " + program_dir().string() +
                          "; " + nowhere.string());
}

}  // namespace
}  // namespace quorvant::testing
