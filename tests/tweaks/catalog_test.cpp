/*
 * Feeds JSON text to read_catalog_file and read_module_file and checks the structs they return or
 * the error text. The catalog cases mostly start from one valid document built by catalog_with,
 * into which a test splices the members it is about. Success is checked field by field, failure by
 * the start or end of the message and by its position. The splices search for exact substrings of
 * the base document, so its spelling and the lengths used in the tests must change together.
 */
#include "tweaks/catalog.h"

#include <gtest/gtest.h>

namespace quorvant::tweaks {
namespace {

// A catalog with one tweak whose members are `tweak_members` after the required ones.
std::string catalog_with(const std::string& tweak_members, const std::string& root_members = "") {
  // Both arguments are pasted in as raw JSON, so the commas are the caller's job: tweak_members
  // begins with one because it follows the checks, and root_members ends with one because "tweaks"
  // comes after it. Repeating a member already written here gives a duplicate key, which is how
  // the second `id` case works.
  return R"({"app":"quorvant","version":"1.0","categories":[{"id":"00","name":"Приватность","blurb":"b"}],)" +
         root_members + R"("tweaks":[{"id":"t1","cat":"00","title":"T","desc":"D","note":"","format":"bat",)" +
         R"("apply":"privacy\\off.bat","applyInteractive":false,"revertInteractive":false,"reboot":false,"checks":[])" +
         tweak_members + "}]}";
}

// The replaced text is 11 characters long: 8 for the quoted key, 1 for the colon, 2 for the
// brackets. If catalog_with spelled it otherwise, find would return npos and replace would throw
// std::out_of_range.
std::string with_checks(const std::string& checks) {
  std::string text = catalog_with("");
  return text.replace(text.find("\"checks\":[]"), 11, "\"checks\":" + checks);
}

TEST(CatalogFile, ReadsEveryFieldOfATweak) {
  auto file = read_catalog_file(catalog_with(
      R"(,"revert":"privacy\\on.bat","group":"g","os":"win11","minBuild":22000,"maxBuild":26100,"risk":"safe",)"
      R"("works":"yes","why":"w","compat":{"w10":"na","w11_24h2":"yes"},"keywords":"k","restartExplorer":true,)"
      R"("popular":true,"order":-3,"options":[{"id":"x","type":"check","label":"L","default":true}],)"
      R"("repair":{"id":"r"},"ui":"select","sub":"s","futureKey":{"any":[1,2]})",
      R"("moduleApi":1,"presets":{"levels":[]},"groups":[{"id":"g","name":"G","blurb":"B"}],)"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->app, "quorvant");
  EXPECT_EQ(file->categories.at(0).name, "Приватность");
  EXPECT_EQ(core::to_compact(file->presets), R"({"levels":[]})");
  EXPECT_EQ(file->groups.size(), 1u);
  const Tweak& t = file->tweaks.at(0);
  EXPECT_EQ(t.apply, "privacy\\off.bat");
  EXPECT_EQ(t.revert, "privacy\\on.bat");
  EXPECT_EQ(t.min_build, 22000u);
  EXPECT_EQ(t.max_build, 26100u);
  EXPECT_EQ(t.order, -3);
  EXPECT_TRUE(t.restart_explorer);
  EXPECT_TRUE(t.popular);
  EXPECT_EQ(t.compat->at("w11_24h2"), "yes");
  // The members must come back in the order they were written. An object type that sorts its keys
  // would put "default" first and fail here.
  EXPECT_EQ(core::to_compact(*t.options), R"([{"id":"x","type":"check","label":"L","default":true}])");
  EXPECT_EQ(t.ui, "select");
  EXPECT_EQ(t.sub, "s");
}

TEST(CatalogFile, AbsentAndNullOptionalsAreNotGiven) {
  auto absent = read_catalog_file(catalog_with(""));
  ASSERT_TRUE(absent) << absent.error();
  const Tweak& a = absent->tweaks.at(0);
  EXPECT_FALSE(a.revert);
  // The two booleans fall back to false when absent, yet they do not take null as the optionals
  // below do: BrokenInputsFailTheWholeFile expects an error for that.
  EXPECT_FALSE(a.restart_explorer);
  EXPECT_FALSE(a.popular);
  EXPECT_FALSE(a.options);
  EXPECT_TRUE(absent->presets.is_null());
  EXPECT_TRUE(absent->groups.is_null());

  auto nulls = read_catalog_file(catalog_with(R"(,"revert":null,"options":null,"order":null,"compat":null)",
                                              R"("presets":null,"groups":null,)"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->tweaks.at(0).revert);
  EXPECT_FALSE(nulls->tweaks.at(0).options);
  EXPECT_FALSE(nulls->tweaks.at(0).order);

  // An empty string is a given value, not an absent one: the optional is engaged and holds "".
  auto empty_revert = read_catalog_file(catalog_with(R"(,"revert":"")"));
  ASSERT_TRUE(empty_revert);
  EXPECT_EQ(empty_revert->tweaks.at(0).revert, "");
}

TEST(CatalogFile, LeadingByteOrderMarksAndTrailingWhitespace) {
  // A run of byte order marks is skipped, not just one, but only in front of the document. The
  // same three bytes after the closing brace are refused like other trailing text.
  EXPECT_TRUE(read_catalog_file("\xEF\xBB\xBF\xEF\xBB\xBF" + catalog_with("") + " \r\n\t"));
  EXPECT_FALSE(read_catalog_file(catalog_with("") + " x"));
  EXPECT_FALSE(read_catalog_file(catalog_with("") + "\xEF\xBB\xBF"));
}

TEST(CatalogFile, BrokenInputsFailTheWholeFile) {
  struct Case {
    std::string text;
    std::string error;  // expected prefix
  };
  // The numeric cases sit at the edges: 2147483648 is one above the largest i32, and 22000.0 is
  // refused although its value is whole, because the decimal point makes it a floating point
  // number. Where a text has two faults the earlier one is reported, so the check list with a
  // `set` lacking `k` and then an unknown op names `k`.
  const Case cases[] = {
      {R"({"app":"quorvant","version":"1","categories":[],"tweaks":[{"id":"t"}]})", "missing field `cat` in struct Tweak"},
      {catalog_with(R"(,"id":"again")"), "duplicate field `id` in struct Tweak"},
      {catalog_with(R"(,"restartExplorer":null)"), "invalid type: null, expected a boolean in field `restartExplorer`"},
      {catalog_with(R"(,"popular":null)"), "invalid type: null, expected a boolean in field `popular`"},
      {catalog_with(R"(,"minBuild":-1)"), "invalid value: integer `-1`, expected u32 in field `minBuild`"},
      {catalog_with(R"(,"minBuild":22000.5)"), "invalid type: floating point `22000.5`, expected u32"},
      {catalog_with(R"(,"maxBuild":22000.0)"), "invalid type: floating point `22000.0`, expected u32"},
      {catalog_with(R"(,"order":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {catalog_with(R"(,"why":5)"), "invalid type: integer `5`, expected a string in field `why`"},
      {catalog_with(R"(,"compat":{"w10":1})"), "invalid type: integer `1`, expected a string in field `compat`"},
      {with_checks(R"([{"op":"set","h":"HKLM"},{"op":"nope"}])"), "missing field `k` in struct variant Check::Set"},
      {with_checks(R"([{"op":"nope"}])"), "unknown variant `nope`"},
      {catalog_with(R"(,"revert":"..\\..\\Windows\\evil.bat")"), "invalid value: string"},
      {R"({"app":"quorvant","version":"1","categories":[{"id":"00","name":"n"}],"tweaks":[]})",
       "missing field `blurb` in struct Category"},
      {R"({"app":"quorvant","version":"1","tweaks":[]})", "missing field `categories` in struct CatalogFile"},
      {R"({"app":"quorvant","app":"x","version":"1","categories":[],"tweaks":[]})", "duplicate field `app` in struct CatalogFile"},
      {R"({"app":"quorvant","version":"1","categories":[],"tweaks":[],"presets":1,"presets":2})", "duplicate field `presets`"},
      {"[]", "invalid type: sequence, expected struct CatalogFile"},
      {"{\"app\": tru}", "syntax error"},
  };
  for (const auto& c : cases) {
    auto file = read_catalog_file(c.text);
    ASSERT_FALSE(file) << c.text;
    EXPECT_TRUE(file.error().starts_with(c.error)) << file.error();
    // The table holds prefixes only, so this separately requires that a position follows.
    EXPECT_NE(file.error().find(" at line "), std::string::npos) << file.error();
  }
}

TEST(CatalogFile, ScriptPathsMustStayInsideTheTweakFolder) {
  // A ".." component is refused wherever it stands, even in a/../x.bat, which would resolve to a
  // file inside the folder. Both slash directions count as separators, and a drive letter is
  // refused with or without a slash after it.
  for (const char* path : {"..\\x.bat", "a\\..\\..\\x.bat", "a/../x.bat", "C:\\Windows\\x.bat", "\\\\server\\s\\x.bat",
                           "\\x.bat", "/etc/x", "c:x.bat"}) {
    std::string escaped;
    // The path goes into JSON source, where a backslash has to be written twice.
    for (char c : std::string(path)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string text = catalog_with("");
    // In the JSON text the path has two backslashes, so it is 7 + 2 + 7 = 16 characters long.
    text.replace(text.find("privacy\\\\off.bat"), 16, escaped);
    auto file = read_catalog_file(text);
    ASSERT_FALSE(file) << path;
    // find gives the zero-based offset of the path's closing quote, and adding 1 makes it the
    // expected column. Columns therefore count bytes: the eleven Cyrillic letters of the category
    // name earlier on the line take two bytes each in UTF-8, so a count of characters would come
    // out 11 too low.
    EXPECT_TRUE(file.error().ends_with("expected a relative path inside the tweak's folder in field `apply` of struct "
                                       "Tweak at line 1, column " + std::to_string(text.find("\",\"applyInteractive") + 1)))
        << file.error();
  }
  // Dots are harmless unless a component is exactly "..", so a name beginning with two dots and a
  // folder named with three both pass.
  for (const char* ok : {"a\\b.bat", "..name.bat", "a\\...\\b.reg", "Приватность\\Телеметрия.reg"}) {
    std::string escaped;
    for (char c : std::string(ok)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string text = catalog_with("");
    text.replace(text.find("privacy\\\\off.bat"), 16, escaped);
    EXPECT_TRUE(read_catalog_file(text)) << ok;
  }
}

TEST(ModuleFile, AllKeysRequired) {
  std::string good =
      R"({"app":"quorvant","moduleApi":1,"id":"security","version":"2","name":"N","blurb":"B","categories":[],"tweaks":[]})";
  auto file = read_module_file("\xEF\xBB\xBF" + good);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->module_api, 1u);
  EXPECT_EQ(file->id, "security");
  for (const char* key : {"\"app\"", "\"moduleApi\"", "\"id\"", "\"version\"", "\"name\"", "\"blurb\"", "\"categories\"",
                          "\"tweaks\""}) {
    std::string text = good;
    // Only the opening quote is replaced, turning "app" into "xapp". The reader must pass over the
    // unknown key and report the one now missing.
    text.replace(text.find(key), 1, "\"x");  // rename the key
    auto broken = read_module_file(text);
    ASSERT_FALSE(broken) << key;
    EXPECT_TRUE(broken.error().starts_with("missing field `")) << broken.error();
    EXPECT_NE(broken.error().find("in struct ModuleFile"), std::string::npos);
  }
  std::string fraction = good;
  fraction.replace(fraction.find("\"moduleApi\":1"), 13, "\"moduleApi\":1.0");
  EXPECT_FALSE(read_module_file(fraction));
}

}  // namespace
}  // namespace quorvant::tweaks
