/*
 * Checks how a program gets its icon, from choosing a source file to the data URL handed to the
 * caller. icon_source picks one path per program, a PowerShell script saves the picture as a PNG
 * in the icons folder under a hash of that path, and program_icons_body reads it back and maps
 * program ids to data URLs. Later calls take the PNG from that folder without starting PowerShell.
 * The tests cover each stage alone and then the whole path, including quotes in file names, links
 * in the cache folder and two calls running at once.
 */
#include "programs/program_icons.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/path_text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/winsim/shortcut_file.h"
#include "programs/commands.h"
#include "programs/icon_sources.h"
#include "programs_fixture.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;

// The uninstall text is a plain value because one beginning with "appx:" marks a Store app, for
// which icon_source finds nothing.
Program named(const std::string& id, const std::string& name, const std::string& publisher = "") {
  Program p;
  p.id = id;
  p.name = name;
  p.publisher = publisher;
  p.uninstall = "x";
  return p;
}

// Start menu folders for all users and for the current user. Both end in a backslash so that tests
// can append a file name directly.
const std::string START = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
const std::string USER_START = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";

class ProgramIconsTest : public ProgramsTest {
 protected:
  void SetUp() override {
    ProgramsTest::SetUp();
    // The default machine's own shortcuts are not part of these fixtures.
    fs::remove_all(platform::host_path(START));
    fs::remove_all(platform::host_path(USER_START));
  }
  // Writes a short header and then stretches the file to the wanted size. resize_file fills the
  // gap with zeros, so a file of 90 million bytes needs no buffer of that size.
  void add_sized(const std::string& windows_path, std::uintmax_t size) {
    add_file(windows_path, "MZ" + windows_path);
    fs::resize_file(platform::host_path(windows_path), size);
  }
  // Writes real shortcut bytes, so the code under test has to parse them. Without an icon argument
  // the shortcut carries an empty icon location.
  void add_shortcut(const std::string& windows_path, const std::string& target, const std::string& icon = "") {
    add_file(windows_path, platform::shortcut_bytes({target, "", icon}));
  }
  // The cache folder as a path on the host, for tests that look into it or plant something there
  // with std::filesystem.
  static std::string icons_dir() { return platform::host_path(shell::app_data_dir()).string() + "/icons"; }
};

TEST(ProgramIconHash, Fnv1a64MatchesThePublishedVectors) {
  // Empty input returns the algorithm's starting value unchanged.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // The file name is the hash of "a" although the source is "A": the path is lowercased before
  // hashing, so two spellings of one Windows path share a cached picture.
  EXPECT_EQ(icon_cache_file("D:\\c", "A"), "D:\\c\\af63dc4c8601ec8c.png");
}

// Windows Installer stores product codes with the digits of the first three groups reversed and
// the digits of each later pair swapped: 6F1A2B3C becomes C3B2A1F6, 4D5E becomes E5D4, and 0C1D
// becomes C0D1.
TEST(ProgramIconCode, PacksBracedProductCodesOnly) {
  EXPECT_EQ(packed_product_code("HKLM|64|{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}"),
            std::optional<std::string>("C3B2A1F6E5D406F4A8B9C0D1E2F3A4B5"));
  // Lowercase digits give the same key, and the registry prefix before the brace is optional.
  EXPECT_EQ(packed_product_code("{6f1a2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b}"),
            std::optional<std::string>("C3B2A1F6E5D406F4A8B9C0D1E2F3A4B5"));
  // One digit short in the last group gives no code, and neither does the right number of digits
  // without braces.
  EXPECT_EQ(packed_product_code("{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5}"), std::nullopt);
  EXPECT_EQ(packed_product_code("6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B"), std::nullopt);
}

TEST_F(ProgramIconsTest, SourcesFollowTheChain) {
  // Sizes are set so that the biggest file is the wrong answer. unins000.exe and appupdate.exe
  // outweigh big.exe, yet big.exe is expected when no name matches, so uninstallers and updaters
  // must be skipped before sizes are compared.
  add_sized("C:\\App\\app.exe", 2'000'000);
  add_sized("C:\\App\\big.exe", 50'000'000);
  add_sized("C:\\App\\unins000.exe", 90'000'000);
  add_sized("C:\\App\\appupdate.exe", 90'000'000);
  add_sized("C:\\Plain\\one.exe", 1000);
  add_sized("C:\\Plain\\sub\\two.exe", 3000);
  // Equal in size to two.exe and planted after it, but expected to win, so the tie is not settled
  // by the order of creation.
  add_sized("C:\\Plain\\sub\\three.exe", 3000);
  // Largest in the folder but three levels down, beyond the depth that the search goes to.
  add_sized("C:\\Plain\\a\\b\\c\\deep.exe", 90'000'000);
  add_file("C:\\Icons\\product.ico", "ICO");
  // The key name is the packed form of the product code used in the cases below. The value has
  // quotes and an icon index, which both have to be removed to get the path.
  auto product = platform::reg_create(platform::RegRoot::local_machine,
                                      "SOFTWARE\\Classes\\Installer\\Products\\C3B2A1F6E5D406F4A8B9C0D1E2F3A4B5");
  ASSERT_TRUE(product && product->set_value("ProductIcon", platform::reg_sz("\"C:\\Icons\\product.ico\",0")));
  // The shortcuts share a target that does not exist. That does no harm here, because the source
  // returned is the .lnk file itself.
  add_shortcut(START + "Foo.lnk", "C:\\x.exe");
  add_shortcut(START + "Sub\\Foo Bar.lnk", "C:\\x.exe");
  add_shortcut(START + "Foo Bar Help.lnk", "C:\\x.exe");
  add_shortcut(START + "Qx.lnk", "C:\\x.exe");
  add_shortcut(START + "Tie Game.lnk", "C:\\x.exe");
  add_shortcut(USER_START + "Game Tie.lnk", "C:\\x.exe");
  struct Case {
    std::string label, id, name, icon, location;
    std::optional<std::string> source;
  };
  const std::string code = "{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}";
  // Each case fills just the fields that its label speaks of. An icon path with %SystemDrive%
  // gives nothing although the file exists, as variables are not expanded at this point. "Foo Bar
  // 2.1 (x64)" takes "Foo Bar.lnk" over "Foo.lnk" because more words match. "Foo Bar Help" gets
  // the same shortcut, since the help link is not in the index. For "Tie Game" both links match
  // two words, and the one from the user's Start menu wins.
  const std::vector<Case> cases = {
      {"icon with index", "a", "X", "C:\\App\\app.exe,0", "", "C:\\App\\app.exe"},
      {"quoted icon", "a", "X", " \"C:\\App\\app.exe\" ,0", "", "C:\\App\\app.exe"},
      {"unexpanded icon", "a", "X", "%SystemDrive%\\App\\app.exe", "", std::nullopt},
      {"token match wins", "a", "App", "", "C:\\App", "C:\\App\\app.exe"},
      {"largest without a match", "a", "Zed", "", "C:\\App", "C:\\App\\big.exe"},
      {"first of equal size, depth limit", "a", "Zed", "", "C:\\Plain", "C:\\Plain\\sub\\three.exe"},
      {"product icon", "HKLM|64|" + code, "Zed", "", "", "C:\\Icons\\product.ico"},
      {"31 digits", "HKLM|64|{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5}", "Zed", "", "", std::nullopt},
      {"unbraced", "HKLM|64|6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B", "Zed", "", "", std::nullopt},
      {"fuller shortcut", "a", "Foo Bar 2.1 (x64)", "", "", START + "Sub\\Foo Bar.lnk"},
      {"help never indexed", "a", "Foo Bar Help", "", "", START + "Sub\\Foo Bar.lnk"},
      {"two-letter token", "a", "Qx", "", "", std::nullopt},
      {"later on a full tie", "a", "Tie Game", "", "", USER_START + "Game Tie.lnk"},
  };
  // Built after the shortcuts are planted, because the index is a snapshot; one index then serves
  // all the cases.
  auto index = build_shortcut_index();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Program p = named(c.id, c.name);
    p.icon = c.icon;
    p.install_location = c.location;
    EXPECT_EQ(icon_source(p, index), c.source);
  }
  Program store = named("s", "Foo Bar");
  // The name would match "Foo Bar.lnk", so an empty answer can come only from the Store prefix.
  store.uninstall = "appx:Foo";
  EXPECT_EQ(icon_source(store, index), std::nullopt);
}

TEST(ProgramIconRelated, SamePublisherAndTheLongestPrefix) {
  std::vector<Program> list = {
      named("1", "Acme Tools", "Acme"),        named("2", "Acme Tools Updater", "Acme"),
      named("3", "Acme Tools Updater Pro", "Acme"), named("4", "Acme Tools X", "Other"),
      named("5", "Acme", "Acme"),              named("6", "Acme Tools", "Acme"),
  };
  list.push_back(named("7", "Acme Tools Store", "Acme"));
  list.back().uninstall = "appx:acme";
  // Programs 2 and 3 start without an icon and borrow one. For 2, "Acme Tools" is a longer prefix
  // than "Acme", and of the two programs with that name the later one, 6, wins. Program 4 has
  // another publisher and 7 is a Store app, so both stay without an icon.
  std::map<std::string, std::string> icons = {{"1", "one"}, {"5", "five"}, {"6", "six"}};
  add_related_icons(list, icons);
  EXPECT_EQ(icons, (std::map<std::string, std::string>{
                       {"1", "one"}, {"2", "six"}, {"3", "six"}, {"5", "five"}, {"6", "six"}}));
  // Just the shortest name has an icon at first. "Acme Tools Pro" must still end up with it,
  // although its closest relative, "Acme Tools", starts with none.
  std::map<std::string, std::string> chained = {{"5", "five"}};
  add_related_icons({named("5", "Acme", "Acme"), named("2", "Acme Tools", "Acme"), named("3", "Acme Tools Pro", "Acme")},
                    chained);
  EXPECT_EQ(chained.at("3"), "five");
}

TEST_F(ProgramIconsTest, ScriptTextMatchesTheGoldenFile) {
  // The second path has a straight apostrophe and two curly ones. PowerShell accepts all three as
  // quote characters, so the script has to escape each of them.
  std::string text = extraction_script({{"C:\\App\\app.exe", "D:\\data\\icons\\0000000000000001.png"},
                                        {"C:\\Start\\It's \xE2\x80\x98x\xE2\x80\x99.lnk", "D:\\data\\icons\\2.png"}});
  // An exact text comparison: a change to the script template, even in white space, needs the same
  // change in the fixture file.
  EXPECT_EQ(text, read_text(fs::path(QUORVANT_TEST_FIXTURES) / "programs" / "extract.ps1"));
}

TEST_F(ProgramIconsTest, TheStandInRefusesAScriptWithALineOutOfTemplate) {
  add_file("C:\\App\\app.exe", "MZ");
  const std::string png = (local_app_data() / "out.png").string();  // the data folder the program lends
  const std::string good = extraction_script({{"C:\\App\\app.exe", png}});
  const std::string script = (local_app_data() / "extract.ps1").string();
  // Three altered scripts: one with an extra command at the end, one without its final character,
  // and one whose opening lines before the first "try" are replaced by a single line.
  for (const std::string& text : {good + "Remove-Item C:\\App\n", good.substr(0, good.size() - 1),
                                  "Add-Type -AssemblyName System.Drawing\n" + good.substr(good.find("try"))}) {
    auto code = shell::run_powershell_file(script, text);
    // Starting PowerShell succeeds even for a refused script; the refusal shows in the exit code.
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_FALSE(fs::exists(png));
  }
  // Runs last, because the checks above need the PNG to be absent. It also shows that the refusals
  // came from the text and not from the paths or the setup.
  EXPECT_EQ(shell::run_powershell_file(script, good).value_or(-1), 0);
  EXPECT_TRUE(fs::exists(png));
}

TEST_F(ProgramIconsTest, ExtractsOncePerSourceAndReturnsDataUrls) {
  add_file("C:\\App\\app.exe", "MZ first");
  add_file("C:\\Other\\tool.exe", "MZ second");
  std::vector<Program> list = {named("a", "App"), named("b", "App Twin"), named("c", "Tool"), named("d", "None")};
  // Programs a and b share one source, c is found through its install folder, and d has no source
  // at all, so three entries are expected from two pictures.
  list[0].icon = list[1].icon = "C:\\App\\app.exe";
  list[2].install_location = "C:\\Other";
  auto icons = program_icons_body(list);
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons.at("a"), icons.at("b"));
  EXPECT_NE(icons.at("a"), icons.at("c"));
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(icons.at("a").starts_with(prefix));
  auto png = core::base64_decode_canonical(icons.at("a").substr(prefix.size()));
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  // Both pictures are made in a single PowerShell run, not one run per source.
  EXPECT_EQ(calls_of("powershell.exe").size(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(icons_dir()) / "extract.ps1"));
  // Everything cached: the same answer, and no PowerShell.
  EXPECT_EQ(program_icons_body(list), icons);
  EXPECT_EQ(calls_of("powershell.exe").size(), 1u);
}

TEST_F(ProgramIconsTest, WhatCannotBeExtractedOrReadHasNoEntry) {
  add_file("C:\\App\\locked.exe", "MZ locked");
  add_file("C:\\App\\dir.exe", "MZ dir");
  add_file("C:\\App\\fine.exe", "MZ fine");
  // Makes extraction fail for this one file. The next step blocks another program in a different
  // way, so that two kinds of failure are covered.
  set_machine_setting("unextractableIcons", Json::array({"C:\\App\\locked.exe"}));
  // A folder where the PNG would go: nothing can be written there or read back.
  fs::create_directories(fs::path(icons_dir()) / std::string(core::file_name_of(icon_cache_file("X:", "C:\\App\\dir.exe"))));
  std::vector<Program> list = {named("a", "A"), named("b", "B"), named("c", "C")};
  list[0].icon = "C:\\App\\locked.exe";
  list[1].icon = "C:\\App\\dir.exe";
  list[2].icon = "C:\\App\\fine.exe";
  // The failures must not spoil the rest of the batch: c comes from the same script and still gets
  // its icon, while a and b are simply left out of the map.
  auto icons = program_icons_body(list);
  EXPECT_EQ(icons.size(), 1u);
  EXPECT_TRUE(icons.contains("c"));
}

TEST_F(ProgramIconsTest, ShortcutsResolveThroughIconThenTarget) {
  add_file("C:\\Program Files\\Viewer\\viewer.ico", "ICON viewer");
  add_file("C:\\Program Files\\Viewer\\viewer.exe", "MZ viewer");
  add_file("C:\\Program Files\\Paint\\paint.exe", "MZ paint");
  // Inside a shortcut the variable is expanded and the index after the comma is removed, unlike
  // the program's own icon field, where a variable yields no source.
  add_shortcut(START + "Viewer.lnk", "C:\\Program Files\\Viewer\\viewer.exe", "%ProgramFiles%\\Viewer\\viewer.ico,3");
  // The icon file does not exist, so resolution has to fall back to the shortcut's target.
  add_shortcut(START + "Paint.lnk", "C:\\Program Files\\Paint\\paint.exe", "%ProgramFiles%\\Paint\\missing.ico,0");
  add_file(START + "Broken.lnk", "not a shortcut");
  auto icons = program_icons_body({named("v", "Viewer"), named("p", "Paint"), named("b", "Broken")});
  ASSERT_TRUE(icons.contains("v") && icons.contains("p"));
  EXPECT_FALSE(icons.contains("b"));
  // The same bytes give the same pixels: the icon file for the first, the target for the second.
  add_file("C:\\Direct\\viewer.ico", "ICON viewer");
  add_file("C:\\Direct\\paint.exe", "MZ paint");
  Program v2 = named("v2", "V");
  v2.icon = "C:\\Direct\\viewer.ico";
  Program p2 = named("p2", "P");
  p2.icon = "C:\\Direct\\paint.exe";
  auto direct = program_icons_body({v2, p2});
  EXPECT_EQ(direct.at("v2"), icons.at("v"));
  EXPECT_EQ(direct.at("p2"), icons.at("p"));
}

TEST_F(ProgramIconsTest, QuoteCharactersInPathsStayInsideTheirLiterals) {
  // The five characters that PowerShell reads as a single quote: the ASCII apostrophe and U+2018
  // to U+201B, written as UTF-8 bytes.
  const std::vector<std::string> quotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::vector<Program> list;
  for (size_t i = 0; i < quotes.size(); ++i) {
    std::string n = std::to_string(i);
    // A name Windows allows (no colon) that would close the quote and run a command.
    std::string exe = "C:\\Q" + quotes[i] + n + "\\tool" + quotes[i] + ";Remove-Item -Recurse $HOME;" + quotes[i] + ".exe";
    add_file(exe, "MZ " + n);
    // Each path is tested twice, once as the program's own icon and once as a shortcut target, so
    // it enters the process by two routes. The shortcut's name has the quote character as well.
    add_shortcut(START + "Linked" + n + quotes[i] + " Sample.lnk", exe);
    Program direct = named("d" + n, "D");
    direct.icon = exe;
    list.push_back(direct);
    list.push_back(named("s" + n, "Linked" + n + quotes[i] + " Sample"));
  }
  add_file("C:\\keep", "stay");
  auto icons = program_icons_body(list);
  // Must come before the loop: icons[...] inserts an empty string for an id it does not find, and
  // two absent ids would then compare as equal.
  EXPECT_EQ(icons.size(), list.size());
  for (size_t i = 0; i < quotes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(icons["d" + std::to_string(i)], icons["s" + std::to_string(i)]);
  }
  // The file names contain a Remove-Item command, so this file would be at risk if one of them
  // left its literal and ran.
  EXPECT_TRUE(platform::is_regular_file("C:\\keep"));
}

// The script runs from a folder only the program writes: a link at its old name in the cache is
// neither written through nor used.
TEST_F(ProgramIconsTest, APlantedScriptLinkIsNotWrittenThroughAndItsTargetKept) {
  add_file("C:\\App\\app.exe", "MZ");
  fs::create_directories(icons_dir());
  fs::path victim = machine().parent_path() / "victim.txt";
  write_text(victim, "precious");
  fs::create_symlink(victim, fs::path(icons_dir()) / "extract.ps1");
  Program p = named("a", "A");
  p.icon = "C:\\App\\app.exe";
  // The icon is still produced, so the link does not block the work; the next checks show that
  // both the link and the file it points to are unchanged.
  EXPECT_EQ(program_icons_body({p}).size(), 1u);
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::path(icons_dir()) / "extract.ps1"));
}

// PowerShell saves by path and may run elevated: a link another process of the user left at an
// icon's name, leading where the user may not write, makes no file there.
TEST_F(ProgramIconsTest, AnIconIsNeverSavedThroughALinkPlantedAtItsName) {
  add_file("C:\\App\\app.exe", "MZ");
  fs::create_directories(icons_dir());
  const fs::path made = local_app_data() / "admins-only" / "made.png";
  // The target's folder exists, so saving through the link would succeed and leave a file behind.
  // Without the folder the test would pass for the wrong reason.
  fs::create_directories(made.parent_path());
  // The file name depends on the source path alone, so "X:" serves as a dummy folder and just the
  // last part is used.
  const fs::path png = fs::path(icons_dir()) / std::string(core::file_name_of(icon_cache_file("X:", "C:\\App\\app.exe")));
  fs::create_symlink(made, png);
  Program p = named("a", "A");
  p.icon = "C:\\App\\app.exe";
  EXPECT_EQ(program_icons_body({p}).size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  // symlink_status does not follow links, so this proves that the link itself was replaced by a
  // real PNG.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(png)));
}

TEST_F(ProgramIconsTest, OverlappingCallsBothAnswerOneScriptAtATime) {
  // Slows each extraction down so that the two calls below really overlap.
  set_machine_setting("extractPauseMs", 300);
  std::vector<Program> first, second;
  for (int i = 0; i < 3; ++i) {
    add_file("C:\\A\\a" + std::to_string(i) + ".exe", "MZ a" + std::to_string(i));
    add_file("C:\\B\\b" + std::to_string(i) + ".exe", "MZ b" + std::to_string(i));
    first.push_back(named("a" + std::to_string(i), "A"));
    first.back().icon = "C:\\A\\a" + std::to_string(i) + ".exe";
    // The two lists share no source, so neither call can answer from pictures that the other has
    // just cached.
    second.push_back(named("b" + std::to_string(i), "B"));
    second.back().icon = "C:\\B\\b" + std::to_string(i) + ".exe";
  }
  // std::launch::async forces a new thread; with the default policy the call might wait until
  // get() and run alone.
  auto one = std::async(std::launch::async, [&] { return program_icons_body(first); });
  auto two = std::async(std::launch::async, [&] { return program_icons_body(second); });
  EXPECT_EQ(one.get().size(), 3u);
  EXPECT_EQ(two.get().size(), 3u);
  // An "icons-overlap" entry in the machine folder is taken as the sign that two scripts ran at
  // the same time.
  EXPECT_FALSE(fs::exists(machine() / "icons-overlap"));
}

TEST_F(ProgramIconsTest, TheStandInsPngsPassAnIndependentReader) {
  add_file("C:\\App\\app.exe", std::string(5000, 'x'));
  Program p = named("a", "A");
  p.icon = "C:\\App\\app.exe";
  ASSERT_EQ(program_icons_body({p}).size(), 1u);
  // Taking the first directory entry works because one program leaves exactly one file in the
  // icons folder.
  std::string png = fs::directory_iterator(icons_dir())->path().string();
  auto check = platform::run_captured({"/usr/bin/pngcheck", "pngcheck -q " + png, {}});
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
}

TEST_F(ProgramIconsTest, TheCommandAnswersThroughTheDispatcher) {
  register_programs_commands();
  add_file("C:\\App\\app.exe", "MZ");
  Program p = named("HKLM|64|App", "App");
  // The index after the comma must be removed on this route as well, or the path would name no
  // file.
  p.icon = "C:\\App\\app.exe,0";
  auto answer = shell::invoke_command("program_icons", {{"programs", Json::array({program_json(p)})}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_object());
  // "iVBOR" is how the PNG signature begins in Base64, so this checks the picture format without
  // decoding it.
  EXPECT_TRUE((*answer)["HKLM|64|App"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
  // An id that is a number, with no other fields: the command has to answer with an error instead
  // of skipping the entry.
  auto bad = shell::invoke_command("program_icons", {{"programs", Json::array({{{"id", 1}}})}});
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace quorvant::programs
