#include "cli_catalog.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quorvant::testing {

void CliCatalogTest::SetUp() {
  MachineTest::SetUp();
  fs::create_directories(tweaks_dir());
  std::error_code ec;
  fs::create_hard_link(QUORVANT_EXE, exe(), ec);
  if (ec) fs::copy_file(QUORVANT_EXE, exe());
}

Json CliCatalogTest::tweak(const std::string& id, const Json& extra) {
  Json t = {{"id", id},
            {"cat", "01"},
            {"title", "Твик " + id},
            {"desc", "Описание " + id},
            {"note", ""},
            {"format", "bat"},
            {"apply", id + "\\apply.bat"},
            {"applyInteractive", false},
            {"revertInteractive", false},
            {"reboot", false},
            {"checks", Json::array()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
  return t;
}

void CliCatalogTest::write_catalog(const Json& tweaks, const Json& presets) {
  Json catalog = {{"app", "quorvant"},
                  {"version", "test"},
                  {"categories", Json::array({{{"id", "01"}, {"name", "Система"}, {"blurb", ""}}})},
                  {"tweaks", tweaks}};
  if (!presets.is_null()) catalog["presets"] = presets;
  write_text(tweaks_dir() / "catalog.json", core::to_pretty(catalog));
}

void CliCatalogTest::write_script(const std::string& relative, const std::string& text) {
  std::string path = relative;
  for (char& c : path)
    if (c == '\\') c = '/';
  write_text(tweaks_dir() / path, text);
}

nlohmann::json CliCatalogTest::document(const std::vector<std::string>& args, int code) {
  ChildRun result = run(args);
  EXPECT_EQ(result.code, code) << ::testing::PrintToString(args) << "\n" << result.out << result.err;
  nlohmann::json doc = nlohmann::json::parse(result.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << result.out;
  EXPECT_EQ(result.out, doc.dump(2) + "\n") << "not in the canonical form";
  return doc;
}

}  // namespace quorvant::testing
