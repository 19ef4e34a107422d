// The dispatcher's contract over every command the page can call: each name is recognised with
// its way of running, the installed-only ones refuse in the portable edition, and a missing,
// mistyped or raw-bytes first argument gives the exact message. Only failing calls are made,
// so no command's real work runs here.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "shell/command.h"
#include "support/test_machine.h"

namespace quorvant::app {
namespace {

using shell::RunMode;

// The edition refusal that the tests expect: none of their concern, in the dispatcher before an
// argument is read, or after the arguments have been parsed. The middle kind shows as
// installed_only on the command; after_args does not.
enum class Guard { none, first, after_args };

// What the tests expect of one command. The two keys differ when an optional argument is read
// first: gpu_start reads adapter but requires minutes. An empty string switches off the tests that
// need that column, so save_preset_runs, with a required key but no expected type, gets the
// missing-key test and not the type test.
struct Row {
  const char* name;
  RunMode mode;
  Guard guard;
  const char* first_key;     // the first argument read, optional or not ("" when none)
  const char* required_key;  // the first required argument ("" when none)
  const char* expected;      // what the required argument's type is called in the type message
};

constexpr auto S = RunMode::sync;
constexpr auto T = RunMode::task;
constexpr auto TH = RunMode::thread;

// Adding or removing a row also means changing the totals in the first test. A row with
// Guard::none and no keys is looked up there but not invoked, because nothing would stop its real
// work.
const Row ROWS[] = {
    {"data_dir", S, Guard::none, "", "", ""},
    {"install_info", S, Guard::none, "", "", ""},
    {"install_run", S, Guard::none, "", "", ""},
    {"load_i18n", S, Guard::none, "lang", "lang", "a string"},
    {"locale_info", S, Guard::none, "", "", ""},
    {"open_site_page", S, Guard::none, "kind", "kind", "a string"},
    {"open_url", S, Guard::none, "url", "url", "a string"},
    {"pick_path", T, Guard::none, "kind", "kind", "a string"},
    {"read_store", S, Guard::none, "name", "name", "a string"},
    {"relaunch_as_admin", S, Guard::none, "", "", ""},
    {"reveal", S, Guard::none, "path", "path", "a string"},
    {"self_destruct", S, Guard::none, "", "", ""},
    {"system_info", S, Guard::none, "", "", ""},
    {"tray_get", S, Guard::none, "", "", ""},
    {"tray_set", S, Guard::none, "on", "on", "a boolean"},
    {"update_check", T, Guard::none, "channel", "channel", "a string"},
    {"update_download", TH, Guard::none, "channel", "channel", "a string"},
    {"update_inspect", S, Guard::none, "path", "path", "a string"},
    {"update_last", S, Guard::none, "", "", ""},
    {"update_prepare", TH, Guard::none, "path", "path", "a string"},
    {"update_restart", S, Guard::none, "", "", ""},
    {"write_store", S, Guard::none, "name", "name", "a string"},
    {"check_status", T, Guard::none, "ids", "", ""},
    {"create_restore_point", T, Guard::none, "", "", ""},
    {"delete_restore_points", T, Guard::none, "", "", ""},
    {"get_journal", S, Guard::none, "limit", "", ""},
    {"get_preset_runs", S, Guard::none, "", "", ""},
    {"load_catalog", S, Guard::none, "", "", ""},
    {"open_system_restore", S, Guard::none, "", "", ""},
    {"refresh_snapshot", T, Guard::none, "", "", ""},
    {"restore_info", T, Guard::none, "", "", ""},
    {"run_tweak", TH, Guard::none, "id", "id", "a string"},
    {"save_preset_runs", S, Guard::none, "runs", "runs", ""},
    {"save_profile", S, Guard::none, "content", "content", "a string"},
    {"set_system_restore", T, Guard::none, "enable", "enable", "a boolean"},
    {"tweak_details", S, Guard::none, "id", "id", "a string"},
    {"fans_info", T, Guard::first, "", "", ""},
    {"fans_install_pawnio", T, Guard::first, "", "", ""},
    {"fans_save", T, Guard::after_args, "config", "config", "struct FanConfig"},
    {"fans_stop", T, Guard::first, "", "", ""},
    {"gpu_list", T, Guard::none, "", "", ""},
    {"gpu_start", TH, Guard::none, "adapter", "minutes", "u64"},
    {"gpu_stop", S, Guard::none, "", "", ""},
    {"hw_set_dry", S, Guard::none, "on", "on", "a boolean"},
    {"oc_apply", T, Guard::after_args, "gpu", "gpu", "u32"},
    {"oc_info", T, Guard::first, "", "", ""},
    {"oc_profiles_save", S, Guard::after_args, "list", "list", "a sequence"},
    {"oc_reset", T, Guard::after_args, "gpu", "gpu", "u32"},
    {"oc_soft_start", TH, Guard::after_args, "gpu", "gpu", "u32"},
    {"oc_soft_stop", S, Guard::none, "", "", ""},
    {"sensors", S, Guard::none, "", "", ""},
    {"disk_health", T, Guard::none, "", "", ""},
    {"disk_mark", T, Guard::none, "drive", "drive", "a string"},
    {"fps_config", S, Guard::none, "", "", ""},
    {"fps_overlay", T, Guard::after_args, "show", "show", "a boolean"},
    {"fps_overlay_layout", T, Guard::none, "width", "width", "f64"},
    {"fps_set_config", S, Guard::none, "config", "config", "struct FpsConfig"},
    {"fps_start", S, Guard::first, "", "", ""},
    {"fps_status", T, Guard::first, "", "", ""},
    {"fps_stop", S, Guard::none, "", "", ""},
    {"measure_system", T, Guard::none, "", "", ""},
    {"run_benchmark", T, Guard::none, "", "", ""},
    {"stress_drives", S, Guard::none, "", "", ""},
    {"stress_start", TH, Guard::none, "cpu", "cpu", "a boolean"},
    {"stress_stop", S, Guard::none, "", "", ""},
    {"clean_leftovers", T, Guard::none, "program", "program", "struct Program"},
    {"list_programs", T, Guard::none, "", "", ""},
    {"program_icons", T, Guard::none, "programs", "programs", "a sequence"},
    {"program_installed", S, Guard::none, "program", "program", "struct Program"},
    {"scan_leftovers", T, Guard::none, "program", "program", "struct Program"},
    {"startup_programs", T, Guard::none, "", "", ""},
    {"startup_services", T, Guard::none, "", "", ""},
    {"startup_set_program", S, Guard::none, "id", "id", "a string"},
    {"startup_set_service", T, Guard::none, "name", "name", "a string"},
    {"uninstall_program", T, Guard::none, "program", "program", "struct Program"},
    {"built_images", S, Guard::none, "", "", ""},
    {"driver_cancel", S, Guard::none, "", "", ""},
    {"driver_info", T, Guard::none, "action", "action", "a string"},
    {"driver_reboot", S, Guard::none, "", "", ""},
    {"driver_start", TH, Guard::none, "args", "args", "struct DriverArgs"},
    {"image_build", TH, Guard::none, "args", "args", "struct ImageArgs"},
    {"image_cancel", S, Guard::none, "", "", ""},
    {"image_info", T, Guard::none, "iso", "iso", "a string"},
    {"images_dir", S, Guard::none, "", "", ""},
    {"iso_cancel", S, Guard::none, "", "", ""},
    {"iso_download", TH, Guard::none, "version", "version", "a string"},
    {"iso_langs", T, Guard::none, "version", "version", "a string"},
    {"usb_list", T, Guard::none, "", "", ""},
    {"usb_write", TH, Guard::none, "iso", "iso", "a string"},
    {"account_avatar", S, Guard::first, "dataUrl", "dataUrl", "a string"},
    {"account_info", S, Guard::first, "", "", ""},
    {"account_set", T, Guard::first, "login", "login", "a string"},
    {"service_call", T, Guard::none, "cmd", "cmd", "a string"},
    {"service_client_info", S, Guard::none, "", "", ""},
    {"service_connect", T, Guard::first, "addr", "addr", "a string"},
    {"service_disconnect", T, Guard::none, "", "", ""},
    {"service_host_info", S, Guard::none, "", "", ""},
    {"service_host_kick", S, Guard::none, "", "", ""},
    {"service_host_start", T, Guard::first, "login", "login", "a string"},
    {"service_host_stop", T, Guard::none, "", "", ""},
    {"service_net_probe", T, Guard::none, "", "", ""},
    {"service_ui_reply", S, Guard::none, "reqId", "reqId", "u64"},
};

const std::string EDITION_MESSAGE = "Работает только в установленной версии Quorvant";

class CommandTable : public testing::MachineTest {
 protected:
  // Runs before each test of the fixture, so register_all_commands is called repeatedly when the
  // tests share a process, and has to bear that.
  void SetUp() override {
    MachineTest::SetUp();
    register_all_commands();
  }
  // Builds the frame shared by argument errors: the key, the command and then the inner reason,
  // which differs from test to test.
  static std::string wrap(const Row& row, const std::string& key, const std::string& inner) {
    return "invalid args `" + key + "` for command `" + row.name + "`: " + inner;
  }
};

TEST_F(CommandTable, EveryCommandIsRecognisedWithItsWayOfRunning) {
  std::set<std::string> names;
  // Indexed by the numeric value of RunMode, so the test relies on sync, task and thread being 0,
  // 1 and 2.
  int by_mode[3] = {0, 0, 0};
  for (const Row& row : ROWS) {
    names.insert(row.name);
    const shell::Command* command = shell::find_command(row.name);
    ASSERT_NE(command, nullptr) << row.name;
    EXPECT_EQ(command->mode, row.mode) << row.name;
    EXPECT_EQ(command->installed_only, row.guard == Guard::first) << row.name;
    ++by_mode[static_cast<int>(row.mode)];
    // Names are case-sensitive: data_dir becomes Data_dir, which must not be found. The arithmetic
    // holds because the names in the table start with a lowercase ASCII letter.
    std::string upper = row.name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(shell::find_command(upper), nullptr) << upper;
  }
  // The set drops duplicates, so a name listed twice in 102 rows would leave it short. The modes
  // add up to the same number: 50 + 42 + 10.
  EXPECT_EQ(names.size(), 102u);
  EXPECT_EQ(by_mode[0], 50);
  EXPECT_EQ(by_mode[1], 42);
  EXPECT_EQ(by_mode[2], 10);
}

// The early guard must answer before arguments are looked at: account_avatar gets no dataUrl here,
// yet the edition message is expected and not the missing-key one.
TEST_F(CommandTable, InstalledOnlyCommandsRefuseInThePortableEdition) {
  for (const Row& row : ROWS) {
    if (row.guard != Guard::first) continue;
    EXPECT_EQ(shell::invoke_command(row.name, Json::object()).error(), EDITION_MESSAGE) << row.name;
    // A bytes payload is an error for a command that reads arguments, so getting the edition
    // message here too shows that the guard comes ahead of reading the payload.
    EXPECT_EQ(shell::invoke_command_payload(row.name, shell::Payload::bytes()).error(), EDITION_MESSAGE) << row.name;
  }
}

// Sends an empty object, so optional arguments are passed over and the first required one is
// reported: gpu_start must name minutes, not adapter.
TEST_F(CommandTable, MissingArgumentGivesTheMissingKeyMessage) {
  for (const Row& row : ROWS) {
    // Commands guarded first would answer with the edition message, and those without a required
    // key would have no missing argument to stop them.
    if (row.guard == Guard::first || !*row.required_key) continue;
    std::string key = row.required_key;
    EXPECT_EQ(shell::invoke_command(row.name, Json::object()).error(),
              wrap(row, key, "command " + std::string(row.name) + " missing required key " + key));
  }
}

// Sends just the first required argument, with the wrong type, so the error must come from it and
// not from a later one that is missing. For disk_mark, an object as drive must give: invalid type:
// map, expected a string.
TEST_F(CommandTable, MistypedArgumentGivesTheTypeMessage) {
  for (const Row& row : ROWS) {
    if (row.guard == Guard::first || !*row.expected) continue;
    std::string key = row.required_key;
    // A map for plain values, a text for records and lists of records.
    bool record_like = std::string(row.expected).starts_with("struct") || std::string(row.expected) == "a sequence";
    // The wrong value has to differ in kind from the right one. Records are passed as objects, so
    // an object would not be a type error for them; they and sequences get a string instead.
    Json wrong = record_like ? Json("x") : Json::object();
    std::string found = record_like ? "string \"x\"" : "map";
    EXPECT_EQ(shell::invoke_command(row.name, Json{{key, wrong}}).error(),
              wrap(row, key, "invalid type: " + found + ", expected " + row.expected));
  }
}

// Uses first_key and not required_key, because with a bytes payload even an optional argument is
// an error: check_status must report ids, and gpu_start adapter.
TEST_F(CommandTable, RawBytesPayloadIsRefusedByTheFirstArgument) {
  for (const Row& row : ROWS) {
    // Commands that read no argument are left out, as they have no argument to refuse the payload
    // with.
    if (row.guard == Guard::first || !*row.first_key) continue;
    std::string key = row.first_key;
    EXPECT_EQ(shell::invoke_command_payload(row.name, shell::Payload::bytes()).error(),
              wrap(row, key,
                   "command " + std::string(row.name) + " expected a value for key " + key +
                       " but the IPC call used a bytes payload"));
  }
}

// Commands with the late guard must report a bad argument first and the edition second. The
// optional plan is checked too when it is present.
TEST_F(CommandTable, ArgumentsAreCheckedBeforeTheLateEditionGuard) {
  EXPECT_EQ(shell::invoke_command("oc_soft_start", Json{{"gpu", "x"}}).error(),
            "invalid args `gpu` for command `oc_soft_start`: invalid type: string \"x\", expected u32");
  // The number -1 has the right type but lies outside u64, so the message says invalid value and
  // not invalid type. It names plan because gpu 0 has already passed.
  EXPECT_EQ(shell::invoke_command("oc_soft_start", Json{{"gpu", 0}, {"plan", Json{{"testSecs", -1}}}}).error(),
            "invalid args `plan` for command `oc_soft_start`: invalid value: integer `-1`, expected u64");
  // With plan left out or empty the arguments are valid, so the guard answers.
  EXPECT_EQ(shell::invoke_command("oc_soft_start", Json{{"gpu", 0}}).error(), EDITION_MESSAGE);
  EXPECT_EQ(shell::invoke_command("oc_soft_start", Json{{"gpu", 0}, {"plan", Json::object()}}).error(), EDITION_MESSAGE);
  // Valid arguments reach the guard; the table's rows above show that bad ones do not.
  const Json settings = {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}};
  // The arguments are complete, since a missing or mistyped field would give an argument error in
  // place of the refusal under test. A null active and empty lists count as valid.
  const std::pair<const char*, Json> valid[] = {
      {"oc_apply", {{"gpu", 0}, {"settings", settings}}},
      {"oc_reset", {{"gpu", 0}}},
      {"oc_profiles_save", {{"list", Json::array()}}},
      {"fans_save", {{"config", {{"profiles", Json::array()}, {"active", nullptr}, {"enabled", false}}}}},
  };
  for (const auto& [name, args] : valid) {
    SCOPED_TRACE(name);
    const shell::Command* command = shell::find_command(name);
    ASSERT_NE(command, nullptr);
    // The dispatcher's early guard is off for these commands, so the refusal expected next has to
    // come from the later one.
    EXPECT_FALSE(command->installed_only);
    EXPECT_EQ(shell::invoke_command(name, args).error(), EDITION_MESSAGE);
  }
}

}  // namespace
}  // namespace quorvant::app
