// reg.exe as a child process: what the program and the tweak scripts see of it.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/reg_value_print.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

namespace fs = std::filesystem;
using namespace quorvant::platform;

// Runs reg.exe children against the test's own machine and checks them from two sides: the exit
// code and messages of the tool, and the registry as this process reads it. Input files and
// exports pass through the local app data folder.
class RegExeTest : public quorvant::testing::MachineTest {
 protected:
  // Runs reg.exe with `args` quoted the ordinary way; standard input is the null device.
  static CapturedOutput reg(const std::vector<std::string>& args) {
    // The command line has to begin with the program's name as well, apart from the executable
    // named in the child command.
    std::vector<std::string> argv = {"reg.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = run_captured({"reg.exe", *quorvant::core::build_command_line(argv), {}});
    EXPECT_TRUE(out);
    // -1 is neither of the exit codes 0 and 1 that the tests compare with, so a child that never
    // ran cannot look like a success or an ordinary refusal.
    return out.value_or(CapturedOutput{-1, "", ""});
  }
  // Files the tools read and write live in the test's data folder, which the program lends the machine.
  std::string file(const std::string& name) const { return (local_app_data() / name).string(); }
  // A missing key or value becomes a RegValue of type 999 whose text says which one was missing.
  // Comparisons then fail with a readable message, and a test can check for 999 to prove that a
  // value is gone.
  static RegValue value_of(RegRoot root, std::string_view path, std::string_view name) {
    auto key = reg_open(root, path);
    if (!key) return {999, "<no key>"};
    return key->value(name).value_or(RegValue{999, "<no value>"});
  }
  // The fixture is copied into the data folder and the copy's path is returned, so the tool works
  // on the copy and not on the source tree. An earlier copy is overwritten, which lets a test ask
  // for the same fixture twice.
  std::string fixture(const std::string& name) const {
    fs::path copy = local_app_data() / "fixtures" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(fs::path(QUORVANT_TEST_FIXTURES) / "reg" / name, copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }
};

// The values of the golden file, set through the program's own registry calls.
void fill_golden_key() {
  // Names, types and data must agree with golden_export.reg, because the export is compared with
  // that file byte for byte. A change here needs the same change there.
  RegKey key = *reg_create(RegRoot::current_user, "Software\\Golden");
  std::string long_data;
  for (int i = 0; i < 100; ++i) long_data += static_cast<char>(i);
  // Explicit lengths keep the zero bytes, where a plain literal would stop: std::string("a\0b", 3)
  // holds three bytes, not one. The REG_SZ entries built this way cover an odd length, no
  // terminator, two terminators and a line break.
  const std::vector<RegNamedValue> values = {
      {"", reg_sz("default \"quoted\" C:\\path\\")},
      {"Text", reg_sz("Привет, мир")},
      {"Dword", reg_dword(0xDEADBEEF)},
      {"Small dword", reg_dword(1)},
      {"Qword", reg_qword(0x0102030405060708ull)},
      {"Binary", reg_binary("\x01\x02\xFF")},
      {"Empty binary", reg_binary("")},
      {"Expand", reg_expand_sz("%SystemRoot%\\x")},
      {"Multi", reg_multi_sz({"a", "", "b"})},
      {"None", {REG_TYPE_NONE, std::string(1, '\0')}},
      {"Big endian", {REG_TYPE_DWORD_BIG_ENDIAN, std::string("\0\0\0\1", 4)}},
      {"Raw type", {0x12345678u, "ab"}},
      {"Odd text", {REG_TYPE_SZ, std::string("a\0b", 3)}},
      {"Unterminated", {REG_TYPE_SZ, std::string("a\0", 2)}},
      {"Two terminators", {REG_TYPE_SZ, std::string("a\0\0\0\0\0", 6)}},
      {"Line break", {REG_TYPE_SZ, std::string("a\0\n\0\0\0", 6)}},
      {"Short dword", {REG_TYPE_DWORD, "\x01\x02"}},
      {"A value name so long that the data cannot start on the first line at all", reg_binary("\x01\x02\x03")},
      {"Long", reg_binary(long_data)},
  };
  // An ASSERT inside the lambda returns from the lambda only, so the outer ASSERT judges the batch
  // as a whole and not the single writes.
  ASSERT_TRUE(reg_batch([&] {
    for (const auto& v : values) ASSERT_TRUE(key.set_value(v.name, v.value));
  }));
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Golden\\Sub")->set_value("x", reg_dword(1)));
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Golden\\Ёлка"));
}

TEST_F(RegExeTest, ExportWritesTheEditorsFileByteForByte) {
  fill_golden_key();
  auto out = reg({"export", "HKCU\\Software\\Golden", file("golden.reg"), "/y"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "The operation completed successfully.\r\n");
  auto written = read_file(file("golden.reg"));
  auto golden = read_file(fixture("golden_export.reg"));
  // Both reads are checked together because the comparisons below dereference them.
  ASSERT_TRUE(written && golden);
  // The decoded comparison is there for a readable failure message. The byte comparison after it
  // is the strict one, since a lossy decode could hide a difference.
  EXPECT_EQ(quorvant::core::decode_utf16le_lossy(*written), quorvant::core::decode_utf16le_lossy(*golden));
  EXPECT_EQ(*written, *golden);
}

TEST_F(RegExeTest, ExportFailuresAndOverwriting) {
  auto missing = reg({"export", "HKLM\\SOFTWARE\\Nothing", file("x.reg"), "/y"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "ERROR: The system was unable to find the specified registry key or value.\r\n");
  // A failed export must not leave even an empty file behind.
  EXPECT_FALSE(path_exists(file("x.reg")));

  // The key exists but may not be read, which has to be reported differently from the missing key
  // above.
  ASSERT_TRUE(reg_set_deny_read(RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows Defender", true));
  auto denied = reg({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows Defender", file("x.reg"), "/y"});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "ERROR: Access is denied.\r\n");

  // Without /y an existing file is kept unless the user agrees; end of input does not agree.
  write_text(file("keep.reg"), "old");
  auto asked = reg({"export", "HKCU\\Control Panel\\Mouse", file("keep.reg")});
  EXPECT_NE(asked.exit_code, 0);
  EXPECT_NE(asked.out.find("already exists. Overwrite (Yes/No)?"), std::string::npos);
  EXPECT_EQ(read_file(file("keep.reg")), "old");
  // The root name and the switch are accepted in any letter case, and /Y answers the overwrite
  // question in advance.
  EXPECT_EQ(reg({"export", "hkcu\\Control Panel\\Mouse", file("keep.reg"), "/Y"}).exit_code, 0);
  EXPECT_NE(read_file(file("keep.reg")), "old");
}

TEST_F(RegExeTest, ImportOfAnExportRestoresTheKeyExactly) {
  fill_golden_key();
  // The recursive listing serves as a snapshot. The key is deleted before the import, so
  // everything in the second listing must have come from the file.
  auto before = reg({"query", "HKCU\\Software\\Golden", "/s"});
  ASSERT_EQ(reg({"export", "HKCU\\Software\\Golden", file("g.reg"), "/y"}).exit_code, 0);
  ASSERT_TRUE(reg_delete_tree(RegRoot::current_user, "Software\\Golden"));
  auto imported = reg({"import", file("g.reg")});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "");
  // Import reports success on standard error and leaves standard output empty, the reverse of
  // export.
  EXPECT_EQ(imported.err, "The operation completed successfully.\r\n");
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Golden", "/s"}).out, before.out);
  // Two values without an ordinary text form are also compared as raw bytes, not just through the
  // printed listing.
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Golden", "Odd text"), (RegValue{REG_TYPE_SZ, std::string("a\0b", 3)}));
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Golden", "Raw type"), (RegValue{0x12345678u, "ab"}));
}

TEST_F(RegExeTest, ImportsWhatTheRegistryEditorExports) {
  auto out = reg({"import", fixture("regedit_v5.reg")});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "HideFileExt"),
            reg_dword(0));
  EXPECT_EQ(value_of(RegRoot::local_machine, "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection", "AllowTelemetry"),
            reg_dword(0));
  // The empty name means the key's default value. An empty string stored there is not the same as
  // no value, for which value_of would return type 999.
  EXPECT_EQ(value_of(RegRoot::current_user,
                     "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32", ""),
            reg_sz(""));
  // The length is given because the data ends in zero bytes, which a plain literal would cut off.
  EXPECT_EQ(value_of(RegRoot::current_user, "Control Panel\\Desktop", "UserPreferencesMask"),
            reg_binary(std::string("\x90\x12\x03\x80\x10\x00\x00\x00", 8)));
  EXPECT_EQ(value_of(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path"),
            reg_expand_sz("%SystemRoot%\\system32;%SystemRoot%"));
  const char* values = "Software\\Quorvant Test\\Значения";
  EXPECT_EQ(value_of(RegRoot::current_user, values, "Список"), reg_multi_sz({"Первый", "второй"}));
  // 1 << 32 has only zeros in its lower 32 bits, so a reader that dropped the upper half would
  // return 0.
  EXPECT_EQ(value_of(RegRoot::current_user, values, "Большое"), reg_qword(1ull << 32));
  EXPECT_EQ(value_of(RegRoot::current_user, values, "Путь"), reg_sz("C:\\Program Files\\Квор \"вант\""));
}

TEST_F(RegExeTest, ImportsRegedit4FilesInTheAnsiCodePage) {
  ASSERT_EQ(reg({"import", fixture("regedit4.reg")}).exit_code, 0);
  // Names and text equal the same values the helpers build, so the code page conversion happens
  // during import and the registry keeps one form whichever file version it came from.
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Legacy", "Имя"), reg_sz("Значение"));
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Legacy", "Path"), reg_expand_sz("%SystemRoot%"));
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Legacy", "Count"), reg_dword(10));
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Legacy\\Вложенный", ""), reg_sz("ключ"));
}

TEST_F(RegExeTest, ImportDeletesKeysAndValues) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Old\\Deep")->set_value("v", reg_dword(1)));
  RegKey kept = *reg_create(RegRoot::current_user, "Software\\Kept");
  ASSERT_TRUE(kept.set_value("obsolete", reg_dword(1)));
  ASSERT_TRUE(kept.set_value("", reg_sz("default")));
  ASSERT_TRUE(kept.set_value("stays", reg_dword(2)));
  // The file mixes entries that exist with ones that do not: deleting a missing key or value is no
  // error. "Obsolete" differs in case from the stored name and must still match.
  write_text(file("del.reg"),
             "Windows Registry Editor Version 5.00\r\n\r\n"
             "[-HKEY_CURRENT_USER\\Software\\Old]\r\n\r\n"
             "[-HKEY_CURRENT_USER\\Software\\NeverExisted]\r\n\r\n"
             "[HKEY_CURRENT_USER\\Software\\Kept]\r\n"
             "\"Obsolete\"=-\r\n"
             "\"missing\"=-\r\n"
             "@=-\r\n");
  auto out = reg({"import", file("del.reg")});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  // The value was set in Old\Deep but the file names only Old, so deleting a key takes its subkeys
  // along.
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Old").error(), RegError::not_found);
  auto left = reg_open(RegRoot::current_user, "Software\\Kept")->values();
  // Three values were set and two of them, obsolete and the default, were deleted.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "stays");
}

TEST_F(RegExeTest, ImportFailures) {
  // A file that can be read but has no header fails like a missing one, with exit code 1.
  write_text(file("text.reg"), "just text\r\n");
  auto not_script = reg({"import", file("text.reg")});
  EXPECT_EQ(not_script.exit_code, 1);
  EXPECT_NE(not_script.err.find("ERROR:"), std::string::npos);
  auto missing = reg({"import", file("none.reg")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "ERROR: Error opening the file. There may be a disk or file system error.\r\n");

  // The fixture holds both user and machine keys, so without elevation the import succeeds only in
  // part: the exit code is 1 and nothing already written is rolled back.
  set_machine_setting("elevated", false);
  auto denied = reg({"import", fixture("regedit_v5.reg")});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "ERROR: Error accessing the registry.\r\n");
  // What the user may write still went in, as with the real tool.
  EXPECT_EQ(value_of(RegRoot::current_user, "Control Panel\\Desktop", "MenuShowDelay"), reg_sz("0"));
}

TEST_F(RegExeTest, AddQueryAndDeleteAsBatchScriptsUseThem) {
  struct Add {
    std::vector<std::string> args;
    RegValue expected;
  };
  // The loop relies on the order inside args: first /v or /ve, then for /v the value name. Without
  // /t the type is REG_SZ, and without /d the data is empty. A list is split at a written \0
  // unless /s names another separator, as the semicolon does for x;y.
  const Add adds[] = {
      {{"/v", "Dec", "/t", "REG_DWORD", "/d", "4294967295"}, reg_dword(0xFFFFFFFF)},
      {{"/v", "Hex", "/t", "reg_dword", "/d", "0x1F"}, reg_dword(31)},
      {{"/v", "Q", "/t", "REG_QWORD", "/d", "0x100000000"}, reg_qword(1ull << 32)},
      {{"/v", "Text"}, reg_sz("")},
      {{"/ve", "/d", "Default"}, reg_sz("Default")},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, reg_multi_sz({"a", "b"})},
      {{"/v", "List2", "/t", "REG_MULTI_SZ", "/s", ";", "/d", "x;y"}, reg_multi_sz({"x", "y"})},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "0aff"}, reg_binary("\x0a\xff")},
      {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x"}, reg_expand_sz("%TEMP%\\x")},
      // REG_NONE keeps /d as text, as REG_SZ does: an empty one is just its terminator.
      {{"/v", "None", "/t", "REG_NONE"}, {REG_TYPE_NONE, std::string("\0\0", 2)}},
      {{"/v", "None text", "/t", "REG_NONE", "/d", "abc"}, {REG_TYPE_NONE, std::string("a\0b\0c\0\0\0", 8)}},
  };
  for (const auto& a : adds) {
    std::vector<std::string> args = {"add", "HKCU\\Software\\Added"};
    args.insert(args.end(), a.args.begin(), a.args.end());
    // /f goes on every command so that the tool has nothing to ask, as there is no one to answer.
    args.push_back("/f");
    auto out = reg(args);
    EXPECT_EQ(out.exit_code, 0) << a.args[1] << out.err;
    // With /ve the value has no name, so the lookup uses an empty one; args[1] is then the /d
    // switch and serves only as a label in the message.
    EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Added", a.args[0] == "/ve" ? "" : a.args[1]), a.expected)
        << a.args[1];
  }
  ASSERT_EQ(reg({"export", "HKCU\\Software\\Added", file("added.reg"), "/y"}).exit_code, 0);
  // The export is UTF-16LE, so it is decoded before searching. If the file cannot be read, the
  // text is empty and both searches fail.
  std::string exported = quorvant::core::decode_utf16le_lossy(read_file(file("added.reg")).value_or(""));
  EXPECT_NE(exported.find("\r\n\"None\"=hex(0):00,00\r\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\r\n\"None text\"=hex(0):61,00,62,00,63,00,00,00\r\n"), std::string::npos) << exported;

  // The query asks for hex and prints the stored spelling Hex. The number was added as 0x1F and
  // comes back in lower-case hex digits.
  auto query = reg({"query", "HKCU\\Software\\Added", "/v", "hex"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.out, "\r\nHKEY_CURRENT_USER\\Software\\Added\r\n    Hex    REG_DWORD    0x1f\r\n\r\n");
  auto list = reg({"query", "HKCU\\Software\\Added", "/v", "List"});
  EXPECT_NE(list.out.find("    List    REG_MULTI_SZ    a\\0b\r\n"), std::string::npos);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Added", "/v", "Nope"}).exit_code, 1);

  // 4294967296 is one more than 32 bits can hold. It has to be refused and not wrapped round to 0,
  // while 4294967295 was accepted above.
  EXPECT_EQ(reg({"add", "HKCU\\Software\\Added", "/v", "Bad", "/t", "REG_DWORD", "/d", "4294967296", "/f"}).exit_code, 1);
  auto syntax = reg({"add", "HKCU\\Software\\Added", "/bogus"});
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_EQ(syntax.err, "ERROR: Invalid syntax.\r\nType \"REG ADD /?\" for usage.\r\n");
  EXPECT_EQ(reg({"add", "HKXX\\Software", "/f"}).exit_code, 1);

  // The deletions widen step by step: one value, all values with /va, then the key itself.
  // Repeating the first one must fail because the value is gone by then, and after /va the key
  // must still exist, only empty.
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Added", "/v", "Hex", "/f"}).exit_code, 0);
  EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Added", "Hex").type, 999u);
  auto again = reg({"delete", "HKCU\\Software\\Added", "/v", "Hex", "/f"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "ERROR: The system was unable to find the specified registry key or value.\r\n");
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Added", "/va", "/f"}).exit_code, 0);
  EXPECT_TRUE(reg_open(RegRoot::current_user, "Software\\Added")->values()->empty());
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Added", "/f"}).exit_code, 0);
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Added").error(), RegError::not_found);

  // Set last, since the setting would hold for later commands too.
  set_machine_setting("elevated", false);
  auto denied = reg({"add", "HKLM\\SOFTWARE\\Policies\\X", "/v", "a", "/t", "REG_DWORD", "/d", "1", "/f"});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "ERROR: Access is denied.\r\n");
}

TEST_F(RegExeTest, QueryListsSubkeysAndSearchesRecursively) {
  // B is created before a, yet a is listed first. Byte order would put the capital first as well,
  // so the expected order is alphabetical without regard to case.
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Q\\B")->set_value("v", reg_dword(2)));
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Q\\a")->set_value("", reg_sz("x")));
  ASSERT_TRUE(reg_open(RegRoot::current_user, "Software\\Q", RegAccess::read_write)->set_value("top", reg_qword(5)));
  // Without /s the key's own values are printed, followed by the bare paths of its direct subkeys.
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Q"}).out,
            "\r\nHKEY_CURRENT_USER\\Software\\Q\r\n    top    REG_QWORD    0x5\r\n"
            "\r\nHKEY_CURRENT_USER\\Software\\Q\\a\r\nHKEY_CURRENT_USER\\Software\\Q\\B\r\n");
  // With /s each key gets a block with its values, a nameless value is shown as (Default), and a
  // line with the total closes the output.
  EXPECT_EQ(reg({"query", "HKEY_CURRENT_USER\\Software\\Q", "/s"}).out,
            "\r\nHKEY_CURRENT_USER\\Software\\Q\r\n    top    REG_QWORD    0x5\r\n"
            "\r\nHKEY_CURRENT_USER\\Software\\Q\\a\r\n    (Default)    REG_SZ    x\r\n"
            "\r\nHKEY_CURRENT_USER\\Software\\Q\\B\r\n    v    REG_DWORD    0x2\r\n"
            "\r\nEnd of search: 3 match(es) found.\r\n");
  auto missing = reg({"query", "HKCU\\Software\\Nope"});
  EXPECT_EQ(missing.exit_code, 1);
  // /reg:32 looks for HKLM\SOFTWARE\Vendor under WOW6432Node. The same command therefore fails
  // first and succeeds once the key exists there.
  EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Vendor", "/reg:32"}).exit_code, 1);
  ASSERT_TRUE(reg_create(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Vendor"));
  EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Vendor", "/reg:32"}).exit_code, 0);
}

TEST_F(RegExeTest, ChildAndProgramSeeEachOthersChangesAtOnce) {
  // This covers one direction, from program to child; the loop below covers the other.
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Shared")->set_value("from program", reg_dword(1)));
  EXPECT_NE(reg({"query", "HKCU\\Software\\Shared"}).out.find("from program"), std::string::npos);
  // The number changes on each pass, so a value cached from the pass before would show up as one
  // too low.
  for (int i = 0; i < 3; ++i) {
    std::string d = std::to_string(i);
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Shared", "/v", "n", "/t", "REG_DWORD", "/d", d, "/f"}).exit_code, 0);
    EXPECT_EQ(value_of(RegRoot::current_user, "Software\\Shared", "n"), reg_dword(static_cast<std::uint32_t>(i)));
  }
}

TEST_F(RegExeTest, ConcurrentChildrenLoseNoWrite) {
  // All children are started before the first wait, so that their writes can overlap. The key does
  // not exist yet, which means that they also compete to create it.
  std::vector<Process> children;
  for (int i = 0; i < 8; ++i) {
    // Each child writes a name of its own, v0 to v7. A child that saved an outdated copy of the
    // key would wipe out a neighbour's value, and the count would fall below 8.
    std::string line = "reg add HKCU\\Software\\Race /v v" + std::to_string(i) + " /t REG_DWORD /d 1 /f";
    auto child = spawn({"reg.exe", line, {}});
    ASSERT_TRUE(child);
    children.push_back(std::move(*child));
  }
  // The count is valid only after every child has ended, and an exit code of 0 shows that each one
  // believed its write had succeeded.
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Race")->values()->size(), 8u);
}

}  // namespace
}  // namespace winsim
