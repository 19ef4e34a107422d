// The ISO download and the USB writer end to end: the shipped scripts started by the commands,
// their stand-ins fetching from a loopback server and writing the default machine's stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/sha256.h"
#include "deploy/commands.h"
#include "deploy_fixture.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/winsim/machine_document.h"
#include "platform/winsim/physical_disks.h"
#include "shell/command.h"
#include "shell/data_root.h"
#include "support/http_test_server.h"
#include "engine_params.h"
#include "windows_media.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;
using fixture::DeployTest;
namespace fs = std::filesystem;

// Both constants are 64-bit, so products stay exact past 32 bits: 5 * GIB is 5368709120.
constexpr std::uint64_t GIB = 1ULL << 30, MIB = 1ULL << 20;

// Runs the registered commands against a simulated machine whose state is plain files below
// machine(): the ISO service's offer, the disk document and the folder that serves as the stick.
// The helpers change that state before a command starts, and the tests read it back once the job
// has ended.
class IsoUsbStandInTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    static std::once_flag once;
    // SetUp runs before each test, but the command registration belongs to the whole process, so
    // call_once keeps the later tests from repeating it.
    std::call_once(once, register_deploy_commands);
  }
  // The ISO service offering one Windows 11 medium in Russian.
  void offer(const Json& entry) {
    // The file is written whole, so a later offer replaces the earlier one. Json::array wraps the
    // entry explicitly, as the service lists several media per version.
    write_text(machine() / "iso-service.json", Json{{"paceMs", 0}, {"versions", {{"11", Json::array({entry})}}}}.dump());
  }
  static std::vector<std::uint32_t> percents(const std::vector<Json>& events) {
    std::vector<std::uint32_t> out;
    // Other kinds carry a pct as well, the closing done event for instance with 100. They are
    // skipped, so a final 100 in the result comes from a progress line.
    for (const auto& e : events)
      if (e["kind"] == "progress") out.push_back(e["pct"]);
    return out;
  }
  fs::path stick() const { return machine() / "drives" / "E"; }
  static std::string medium(std::uint64_t declared, bool with_image = true) {
    winsim::WindowsMedia m = winsim::default_media("11", "Russian");
    // Without the image the declared size has no effect. With it the file is a short JSON text
    // whose declaredBytes stands for the real length, so an image of several GiB costs only a few
    // bytes on the test host.
    if (!with_image) m.files.erase("sources/install.wim");
    else m.files["sources/install.wim"] = Json{{"lang", "ru-ru"}, {"editions", Json::array()}, {"declaredBytes", declared}}.dump();
    return winsim::write_media(m);
  }
  static void set_disk(std::uint32_t number, const char* key, const Json& value) {
    // ASSERT_TRUE needs a void function and leaves only this helper: after a failed update the
    // calling test still goes on. A number that matches no disk changes nothing and reports
    // nothing.
    ASSERT_TRUE(platform::update_machine_document(platform::DISKS_DOCUMENT, platform::default_disk_document, [&](Json& doc) {
      for (Json& d : doc["disks"])
        if (d["number"] == number) d[key] = value;
    }));
  }
};

TEST_F(IsoUsbStandInTest, ADownloadStreamsProgressAndKeepsOnlyTheVerifiedFile) {
  quorvant::testing::HttpTestServer server;
  std::string body = winsim::write_media(winsim::default_media("11", "Russian"));
  server.set("/win11.iso", {.body = body});
  offer({{"lang", "Russian"}, {"file", "Win11.iso"}, {"size", body.size()}, {"sha256", core::sha256_hex(body)},
         {"source", server.url("/win11.iso")}});
  // The script refuses a target whose folder does not exist, so the folder has to be there before
  // the job starts.
  fs::create_directories(local_app_data() / "out");
  std::string target = file("out/win.iso");
  auto got = job(JobKind::iso, "iso_download", {{"version", "11"}, {"lang", "Russian"}, {"out", target}});
  ASSERT_EQ(got.front()["kind"], "step");
  EXPECT_EQ(got.back(), (Json{{"kind", "done"}, {"text", target}, {"pct", 100}, {"doneMb", 0}, {"totalMb", 0}}));
  auto pcts = percents(got);
  ASSERT_FALSE(pcts.empty());
  // is_sorted accepts equal neighbours: a percentage may repeat but must not fall back.
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
  EXPECT_EQ(pcts.back(), 100u);
  for (const auto& e : got) {
    if (e["kind"] == "progress") {
      // The shift counts whole MiB and rounds down, so a body shorter than 1048576 bytes is
      // announced with a total of 0.
      EXPECT_EQ(e["totalMb"], body.size() >> 20);
    }
  }
  EXPECT_EQ(read_text(target), body);
  // The download is collected under the target's name plus .part; after a success only the final
  // name may remain.
  EXPECT_FALSE(fs::exists(target + ".part"));
}

TEST_F(IsoUsbStandInTest, ADownloadThatCannotBeTrustedEndsWithTheScriptsFailAndNoFile) {
  quorvant::testing::HttpTestServer server;
  std::string body = winsim::write_media(winsim::default_media("11", "Russian"));
  server.set("/win11.iso", {.body = body});
  server.set("/refused.iso", {.status = 403, .body = "no"});
  std::string digest = core::sha256_hex(body);
  fs::create_directories(local_app_data() / "out");
  struct Case {
    std::string name;
    Json entry;
    std::string lang, out, fail;
  };
  const Json good{{"lang", "Russian"}, {"file", "Win11.iso"}, {"size", body.size()}, {"sha256", digest}, {"source", server.url("/win11.iso")}};
  // Copies the good entry and replaces one field, so each failing case differs from a working
  // download in that field alone.
  auto with = [&](const char* key, Json value) {
    Json e = good;
    e[key] = value;
    return e;
  };
  // The first case announces one byte more than the server sends. The remote case names a host
  // other than the loopback server and ends as unreachable. The last two keep the good entry and
  // fail through the command's own arguments: a language that is not offered, and a folder that
  // was never created.
  const std::vector<Case> cases = {
      {"size", with("size", body.size() + 1), "Russian", file("out/a.iso"), "не полностью"},
      {"digest", with("sha256", std::string(64, '0')), "Russian", file("out/b.iso"), "Контрольная сумма"},
      {"refusal", with("source", server.url("/refused.iso")), "Russian", file("out/c.iso"), "Служба отказала"},
      {"remote", with("source", "http://example.com/x.iso"), "Russian", file("out/d.iso"), "недоступна"},
      {"language", good, "Klingon", file("out/e.iso"), "Язык Klingon для Windows 11 не предлагается"},
      {"folder", good, "Russian", file("missing/f.iso"), "Папки нет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.entry);
    auto got = job(JobKind::iso, "iso_download", {{"version", "11"}, {"lang", c.lang}, {"out", c.out}});
    ASSERT_EQ(got.back()["kind"], "fail");
    // The expected text is only a part of the script's message, so the check leaves room for
    // details around it.
    EXPECT_NE(got.back()["text"].get<std::string>().find(c.fail), std::string::npos) << got.back().dump();
    EXPECT_FALSE(fs::exists(c.out));
  }
}

// A digest in capitals is the same digest; a server that stops sending ends the download by
// itself with the script's fail line, the part file left behind.
TEST_F(IsoUsbStandInTest, DigestsIgnoreLetterCaseAndAStalledDownloadEnds) {
  quorvant::testing::HttpTestServer server;
  std::string body = winsim::write_media(winsim::default_media("11", "Russian"));
  server.set("/win11.iso", {.body = body});
  fs::create_directories(local_app_data() / "out");
  std::string capitals = core::sha256_hex(body);
  // The lambda takes an unsigned char because toupper is undefined for negative values other than
  // EOF. Digits pass unchanged; only a to f become capitals.
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
  offer({{"lang", "Russian"}, {"file", "Win11.iso"}, {"size", body.size()}, {"sha256", capitals},
         {"source", server.url("/win11.iso")}});
  auto got = job(JobKind::iso, "iso_download", {{"version", "11"}, {"lang", "Russian"}, {"out", file("out/caps.iso")}});
  EXPECT_EQ(got.back()["kind"], "done") << got.back().dump();
  EXPECT_EQ(read_text(file("out/caps.iso")), body);

  // The server holds the answer after 100000 of 4194304 bytes, about 2 percent, so the transfer
  // has begun but cannot complete.
  server.set("/stalls.iso", {.body = std::string(4 << 20, 'x'), .stall_after = 100000});
  // This offer has no sha256, and its stallMs of 1500 appears in the expected message as 2
  // seconds, a whole number.
  offer({{"lang", "Russian"}, {"file", "Win11.iso"}, {"size", 4 << 20}, {"source", server.url("/stalls.iso")}, {"stallMs", 1500}});
  got = job(JobKind::iso, "iso_download", {{"version", "11"}, {"lang", "Russian"}, {"out", file("out/stalls.iso")}});
  // The held connection is released only after the job has ended. Closing it earlier would let the
  // server end the transfer, and the script's own time limit would go untested.
  server.close_held();
  EXPECT_EQ(got.back(), (Json{{"kind", "fail"}, {"text", "Служба отказала: сервер не присылает данных 2 с"}, {"pct", 0},
                              {"doneMb", 0}, {"totalMb", 0}}));
  EXPECT_TRUE(fs::exists(file("out/stalls.iso") + ".part"));
  EXPECT_FALSE(fs::exists(file("out/stalls.iso")));
}

TEST_F(IsoUsbStandInTest, AnEmptyTargetLandsInTheUsersDownloadsFromTheDefaultService) {
  // No offer is written in this test, so the answers come from the machine's default service.
  auto langs = shell::invoke_command("iso_langs", {{"version", "10"}});
  EXPECT_EQ(langs, Json({"English", "German", "Russian"}));
  auto got = job(JobKind::iso, "iso_download", {{"version", "10"}, {"lang", "German"}, {"out", ""}});
  const std::string expected = "C:\\Users\\user\\Downloads\\Win10_German_x64.iso";
  // The done line carries the path the script chose itself, the user's Downloads folder with the
  // service's file name. It is an ASSERT because the next step opens that very file.
  ASSERT_EQ(got.back()["text"], expected) << got.back().dump();
  // host_path turns the Windows path into the place on the test host where the simulated machine
  // keeps the file.
  auto media = winsim::read_media(read_text(platform::host_path(expected)));
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ(winsim::system_image(*media)["lang"], "de-de");
}

TEST_F(IsoUsbStandInTest, ACancelledDownloadEndsOnceAndLeavesThePart) {
  quorvant::testing::HttpTestServer server;
  // The stall keeps the download running until it is cancelled; a complete body could finish first
  // and leave nothing to cancel.
  server.set("/slow.iso", {.body = std::string(4 << 20, 'x'), .stall_after = 100000});
  offer({{"lang", "Russian"}, {"file", "Win11.iso"}, {"size", 4 << 20}, {"source", server.url("/slow.iso")}});
  std::string target = file("win.iso");
  ASSERT_EQ(shell::invoke_command("iso_download", {{"version", "11"}, {"lang", "Russian"}, {"out", target}}), Json(nullptr));
  ASSERT_TRUE(events.wait_for("iso-event", 3, 60s));  // two steps and the first progress
  // The busy refusal comes back as the command's own error, not as an event. The check at the end
  // that other.iso has no part file shows that the refused request started no download.
  EXPECT_EQ(shell::invoke_command("iso_download", {{"version", "11"}, {"lang", "Russian"}, {"out", file("other.iso")}}),
            std::unexpected(std::string("Загрузка уже идёт")));
  EXPECT_EQ(shell::invoke_command("iso_cancel", Json::object()), Json(nullptr));
  finish(JobKind::iso);
  server.close_held();
  // The events are read only after finish, when nothing more can be added, so a second fail line
  // would show up in the count below.
  auto all = events.payloads("iso-event");
  EXPECT_EQ(all.back(), (Json{{"kind", "fail"}, {"text", "Загрузка прервана"}, {"pct", 0}, {"doneMb", 0}, {"totalMb", 0}}));
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Json& e) { return e["kind"] == "fail"; }), 1);
  EXPECT_TRUE(fs::exists(target + ".part"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(file("other.iso") + ".part"));
}

TEST_F(IsoUsbStandInTest, EndsWithoutAFinalLineGetTheKindsEndText) {
  // A bare DONE finishes nothing; a write killed from outside ends as interrupted.
  ASSERT_TRUE(start_job(fixture_job(JobKind::iso, fixture("bare.ps1", "out STEP 1\nout DONE\n"))));
  finish(JobKind::iso);
  EXPECT_EQ(events.payloads("iso-event").back()["text"], "Загрузка прервана");
  // The script writes its pid before it sends STEP, so the pid file is there once the event has
  // arrived. It then waits for a file that is not created in this test, which keeps it alive until
  // the kill.
  ASSERT_TRUE(start_job(fixture_job(JobKind::usb, fixture("hang.ps1", "pidfile " + file("pid") + "\nout STEP Очистка\nwaitfile " + file("never") + "\n"))));
  ASSERT_TRUE(events.wait_for("usb-event"));
  // This kill goes round cancel_job, so the job learns of the end only from its child.
  platform::kill_process_tree(read_pid(file("pid")));
  finish(JobKind::usb);
  auto all = events.payloads("usb-event");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.back(), (Json{{"kind", "fail"}, {"text", "Запись прервана"}, {"pct", 0}, {"doneMb", 0}, {"totalMb", 0}}));
}

// Another program of the user renames its own script over the checked engine script as PowerShell starts.
TEST_F(IsoUsbStandInTest, AScriptRenamedOverAfterItsCheckNeverRuns) {
  auto root = shell::resolve_data_root();  // the unpacked tweak payload
  ASSERT_TRUE(root) << root.error();
  // The planted script would answer with disk 9 under a name of its own, so its output cannot be
  // mistaken for the shipped script's.
  race_at_next_start(std::filesystem::path(*root) / "tweaks" / "_engine" / "scripts" / "Write-Usb.ps1",
                     "# winsim-fixture\nparam(\n    [switch]$List\n)\nout DISKS [{\"number\":9,\"name\":\"PLANTED\",\"sizeGb\":99.0}]\n");
  auto disks = shell::invoke_command("usb_list", Json::object());
  // If the rename had not happened, the correct list below would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(race_took_place());
  EXPECT_EQ(disks, Json::array({Json{{"number", 1}, {"name", "USB Flash Disk"}, {"sizeGb", 14.9}}}));
}

TEST_F(IsoUsbStandInTest, OnlyRemovableUsbSticksOfSevenGibibytesAreListed) {
  EXPECT_EQ(shell::invoke_command("usb_list", Json::object()),
            Json::array({Json{{"number", 1}, {"name", "USB Flash Disk"}, {"sizeGb", 14.9}}}));
  // Exactly 7 GiB is enough: the lower limit is inclusive. The name still says 4GB, which shows
  // that the size field decides.
  set_disk(2, "size", 7 * GIB);
  // Marking disk 1 as a boot disk takes it off the list, though its size and bus have not changed.
  set_disk(1, "boot", true);
  EXPECT_EQ(shell::invoke_command("usb_list", Json::object()),
            Json::array({Json{{"number", 2}, {"name", "USB Flash Disk 4GB"}, {"sizeGb", 7.0}}}));
}

// Each case must end with its own fail text and leave two witnesses as they were: the file on the
// stick and the disk record, which gains a layout only when the disk is partitioned.
TEST_F(IsoUsbStandInTest, RefusedWritesTouchNoDisk) {
  write_text(local_app_data() / "good.iso", medium(3 * GIB));
  write_text(local_app_data() / "bare.iso", medium(0, false));
  write_text(stick() / "keep.txt", "data");
  struct Case {
    std::string name, iso;
    std::uint32_t disk;
    std::string fail;
    // The default lets every case but the first leave the field out.
    bool elevated = true;
  };
  // 4294967295 is the largest 32-bit disk number. It must come back unchanged in the message; read
  // as a signed 32-bit value it would turn into -1, which is the script's default for Disk.
  const std::vector<Case> cases = {
      {"not elevated", file("good.iso"), 1, "Нужны права администратора", false},
      {"missing image", file("none.iso"), 1, "Файл образа не найден: " + file("none.iso")},
      {"system disk", file("good.iso"), 0, "Диск 0 (QV NVMe SSD 512GB) не съёмный USB-накопитель"},
      {"small stick", file("good.iso"), 2, "Диск 2 (USB Flash Disk 4GB)"},
      {"enclosure", file("good.iso"), 3, "Диск 3 (External USB HDD)"},
      {"unknown disk", file("good.iso"), 4294967295u, "Диск 4294967295 не найден"},
      {"no system image", file("bare.iso"), 1, "В образе нет sources\\install.wim или sources\\install.esd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so that the missing rights of the first do not carry over and hide
    // the later refusals.
    set_machine_setting("elevated", c.elevated);
    auto got = job(JobKind::usb, "usb_write", {{"iso", c.iso}, {"disk", c.disk}});
    ASSERT_EQ(got.back()["kind"], "fail");
    EXPECT_NE(got.back()["text"].get<std::string>().find(c.fail), std::string::npos) << got.back().dump();
    EXPECT_EQ(read_text(stick() / "keep.txt"), "data");
    EXPECT_FALSE(platform::physical_disk(1)->contains("layout"));
  }
  // The one refusal after mounting still dismounts.
  std::string log = platform::read_call_log();
  EXPECT_NE(log.find("\"tool\":\"Dismount-DiskImage\",\"commandLine\":\"" + file("bare.iso")), std::string::npos) << log;
}

TEST_F(IsoUsbStandInTest, AWriteLaysOutTheStickAndCopiesTheMedium) {
  std::string iso = medium(3 * GIB);
  write_text(local_app_data() / "win.iso", iso);
  auto media = winsim::read_media(iso);
  ASSERT_TRUE(media);
  // The smaller stick keeps 8 MiB free: 16008609792 - 8388608 = 16000221184 bytes. The larger one
  // exceeds 32 GiB, so its partition is capped at 34359738368 - 1048576 = 34358689792 bytes.
  const std::pair<std::uint64_t, std::uint64_t> sticks[] = {{16008609792ULL, 16008609792ULL - 8 * MIB},
                                                            {64023257088ULL, 32 * GIB - MIB}};
  for (const auto& [size, partition] : sticks) {
    SCOPED_TRACE(size);
    set_disk(1, "size", size);
    // Put back before each run. Its folder must be gone afterwards, as the write starts from an
    // empty file system and does not merge into the old one.
    write_text(stick() / "old" / "stale.txt", "old");
    auto got = job(JobKind::usb, "usb_write", {{"iso", file("win.iso")}, {"disk", 1}});
    ASSERT_EQ(got.back(), (Json{{"kind", "done"}, {"text", "E:"}, {"pct", 100}, {"doneMb", 0}, {"totalMb", 0}}));
    auto pcts = percents(got);
    // The slices below take two elements from the front and three from the back; a shorter list
    // would send the iterators out of range, so this must be an ASSERT.
    ASSERT_GE(pcts.size(), 5u);
    EXPECT_EQ(std::vector(pcts.begin(), pcts.begin() + 2), (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(std::vector(pcts.end() - 3, pcts.end()), (std::vector<std::uint32_t>{65, 95, 100}));
    EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
    // One file of the medium has no copy line of its own, and four percentages stand for other
    // steps. A medium of 6 files would give 5 + 4 = 9.
    EXPECT_EQ(pcts.size(), media->files.size() - 1 + 4);  // one line per copied file
    EXPECT_FALSE(fs::exists(stick() / "old"));
    // This includes install.wim: its declared 3 GiB is below the splitting limit, so it arrives
    // whole under its own name.
    for (const auto& [name, bytes] : media->files) EXPECT_EQ(read_text(stick() / name), bytes) << name;
    Json disk = *platform::physical_disk(1);
    EXPECT_EQ(disk["layout"], (Json{{"style", "MBR"}, {"partitions", Json::array({Json{{"active", true}, {"fileSystem", "FAT32"}, {"size", partition}}})}}));
    EXPECT_EQ(disk["bootCode"], "nt60");
  }
  std::string log = platform::read_call_log();
  // The search respects letter case, so Mount-DiskImage does not match inside Dismount-DiskImage.
  // The log covers both sticks: find compares the first run's calls, rfind the last run's.
  EXPECT_LT(log.find("Mount-DiskImage"), log.find("bootsect.exe\",\"commandLine\":\"/nt60 E: /force /mbr"));
  EXPECT_LT(log.rfind("bootsect.exe"), log.rfind("Dismount-DiskImage"));
}

// A FAT32 file must stay below 4 GiB, so the 5 GiB image cannot be copied as one. It becomes parts
// of at most 3800 MiB: 5120 MiB needs two, and a third must not appear.
TEST_F(IsoUsbStandInTest, ASystemImageOfFourGibibytesOrMoreIsSplit) {
  write_text(local_app_data() / "big.iso", medium(5 * GIB));
  auto got = job(JobKind::usb, "usb_write", {{"iso", file("big.iso")}, {"disk", 1}});
  ASSERT_EQ(got.back()["kind"], "done") << got.back().dump();
  EXPECT_FALSE(fs::exists(stick() / "sources" / "install.wim"));
  std::uint64_t bytes = 0;
  for (std::string part : {"install.swm", "install2.swm"}) {
    auto doc = core::parse_json_strict(read_text(stick() / "sources" / part), part);
    ASSERT_TRUE(doc) << part;
    EXPECT_LE((*doc)["bytes"].get<std::uint64_t>(), 3800 * MIB);
    bytes += (*doc)["bytes"].get<std::uint64_t>();
  }
  // The sum shows that no byte of the image was lost or counted twice at the cut between the
  // parts.
  EXPECT_EQ(bytes, 5 * GIB);
  EXPECT_FALSE(fs::exists(stick() / "sources" / "install3.swm"));
}

// "Name:kind[:mandatory][=default][{set}]" for each declared parameter of a shipped script.
std::vector<std::string> declared(const std::expected<shell::PrivateCopy, std::string>& script) {
  // ASSERT cannot be used in a function that returns a value. The fallbacks below therefore carry
  // empty values onward, and a script that cannot be opened gives failed checks and an empty list.
  // The streamed error() is evaluated only when the check fails.
  EXPECT_TRUE(script) << script.error();
  auto text = platform::read_file(script ? script->path : "");
  auto decls = winsim::read_param_block(text.value_or(""));
  EXPECT_TRUE(decls) << decls.error();
  std::vector<std::string> out;
  for (const auto& d : decls.value_or(std::vector<winsim::ParamDecl>{})) {
    // The type's number is the index, so this order must follow the enumerators of ParamDecl's
    // type; a type added there needs a name here.
    const char* kinds[] = {"string", "int", "long", "switch"};
    std::string line = d.name + ":" + kinds[static_cast<int>(d.type)] + (d.mandatory ? ":mandatory" : "");
    // An empty default still gives the equals sign, as in Out:string=, and so differs from a
    // parameter with no default, as in List:switch.
    if (d.default_value) line += "=" + *d.default_value;
    if (!d.valid_set.empty()) {
      line += "{";
      // The comma follows each value, so the set 10 and 11 reads {10,11,} in the expected text.
      for (const auto& v : d.valid_set) line += v + ",";
      line += "}";
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(IsoUsbStandInTest, ShippedScriptsDeclareTheirContracts) {
  EXPECT_EQ(declared(iso_script()), (std::vector<std::string>{"Version:string=11{10,11,}", "Lang:string=Russian", "Out:string=", "List:switch"}));
  // Disk has to be a long: the commands pass unsigned 32-bit numbers up to 4294967295, more than a
  // PowerShell int holds.
  EXPECT_EQ(declared(usb_script()), (std::vector<std::string>{"List:switch", "Iso:string=", "Disk:long=-1"}));
}

}  // namespace
}  // namespace quorvant::deploy
