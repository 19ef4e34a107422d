/*
 * Checks the maintenance log in both its forms: the list in memory, read newest first and capped,
 * and the JSON Lines file, which grows until it is moved aside. Tests append entries or refusals,
 * then compare the list with the files on disk, since the two may differ: the list forgets old
 * entries, and counted refusals show there before they are written. The last test covers the JSON
 * text of the host's state, which carries log entries too.
 */
#include "remote/service_log.h"

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "remote/host_info.h"
#include "shell/data_dir.h"
#include "remote_fixture.h"
#include "support/test_machine.h"

namespace quorvant::remote {
namespace {

// A newline at the end adds no empty last line, so the size equals the number of entries written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The paths are worked out at each call, so they follow the data directory in force at that
// moment.
struct ServiceLogTest : fixture::RemoteTest {
  std::filesystem::path file() const { return shell::data_file_path("service_log.jsonl"); }
  std::filesystem::path old_file() const { return shell::data_file_path("service_log.old.jsonl"); }
};

TEST_F(ServiceLogTest, FileLinesAreCompactInKeyOrderAndTheListKeepsTheNewest300) {
  service_log_append("Quorvant", "Режим обслуживания включён", true);
  service_log_append("203.0.113.9", "Отклонено: \"чужая\" программа", false);
  auto lines = lines_of(read_text(file()));
  // Stops here when a line is missing, because both are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  // regex_match must cover the whole line, so this fixes the key order and the absence of spaces
  // as well as the shape of the time.
  std::regex form(R"(\{"ts":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","who":"Quorvant","what":"Режим обслуживания включён","ok":true\})");
  EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"(,"who":"203.0.113.9","what":"Отклонено: \"чужая\" программа","ok":false})")) << lines[1];

  // With the two entries above this makes 301, one more than the list holds, so the first one
  // drops out and entry 2 becomes the oldest.
  for (int i = 3; i <= 301; ++i) service_log_append("Quorvant", "запись " + std::to_string(i), i % 2 == 0);
  auto kept = service_log_newest(1000);
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front().what, "запись 301");
  EXPECT_EQ(kept.back().who, "203.0.113.9");  // the second entry is the oldest kept
  // The newest 100 run from 301 down to 202.
  auto newest = service_log_newest(100);
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest.back().what, "запись 202");
  EXPECT_EQ(lines_of(read_text(file())).size(), 301u);  // the file keeps everything
}

TEST_F(ServiceLogTest, AnUnwritableDataDirectoryStillFillsTheList) {
  // A regular file where a folder must be: nothing can be created below it, even as root.
  std::filesystem::path blocker = temp_.path() / "blocker";
  write_text(blocker, "file");
  // The data directory is derived from this variable, so it must be resolved again after the
  // change.
  quorvant::testing::ScopedEnv local("LOCALAPPDATA", (blocker / "sub").c_str());
  shell::resolve_app_data_dir();
  // Guards the test itself: if the directory were still the usual one, the append would succeed
  // and prove nothing.
  ASSERT_TRUE(shell::data_file_path("x").starts_with(blocker.string()));
  service_log_append("Quorvant", "Режим обслуживания выключен", true);
  EXPECT_EQ(read_text(blocker), "file");
  auto kept = service_log_newest(10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].what, "Режим обслуживания выключен");
}

TEST_F(ServiceLogTest, RotatesAboveOneMebibyteReplacingTheOlderFile) {
  // Nothing has been logged yet, so the folder may not exist for the files written by hand.
  std::filesystem::create_directories(file().parent_path());
  write_text(old_file(), "older\n");
  // 1,048,575 characters and the newline make 1,048,576 bytes. The first append finds the file at
  // the limit and still adds to it; the second finds it above the limit, moves it aside and starts
  // a new one.
  write_text(file(), std::string(1'048'575, 'x') + "\n");  // exactly 1 MiB: not yet rotated
  service_log_append("Quorvant", "kept", true);
  EXPECT_EQ(read_text(old_file()), "older\n");
  service_log_append("Quorvant", "fresh", true);
  auto lines = lines_of(read_text(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("what":"fresh")"), std::string::npos);
  std::string old = read_text(old_file());
  // The moved file begins with its own content, so it replaced the older one and was not added to
  // it.
  EXPECT_TRUE(old.starts_with(std::string(1000, 'x')));
  EXPECT_NE(old.find(R"("what":"kept")"), std::string::npos);
}

TEST_F(ServiceLogTest, ConcurrentAppendsLeaveOnlyWholeLines) {
  constexpr int THREADS = 8;
  constexpr int EACH = 200;
  {
    // The inner block ends the writers: jthread joins when destroyed, so all appends are done
    // before the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < THREADS; ++t)
      writers.emplace_back([t] {
        // Thread number and counter make each entry unique, 8 × 200 = 1600 in all. The number is
        // captured by value because the loop moves on while the thread runs. The lines together
        // stay far below 1 MiB, so they are all in one file.
        for (int i = 0; i < EACH; ++i) service_log_append("10.0.0." + std::to_string(t), "строка " + std::to_string(i), true);
      });
  }
  std::set<std::string> seen;
  for (const auto& line : lines_of(read_text(file()))) {
    auto parsed = core::parse_json_strict(line, "line");
    // Two lines mixed together would fail to parse here; a lost one would lower the count below.
    ASSERT_TRUE(parsed) << line;
    seen.insert((*parsed)["who"].get<std::string>() + " " + (*parsed)["what"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * EACH));
  EXPECT_EQ(service_log_newest(1000).size(), 300u);
}

TEST_F(ServiceLogTest, AFileThatHoldsASessionIsKeptWhenMovedAside) {
  // The file written next is some hundred bytes short of 1 MiB, so the first long line pushes it
  // over the limit. Its session entry is known from the file's content alone, as nothing in this
  // process logged it.
  std::filesystem::create_directories(file().parent_path());
  // The file of an earlier run, with a session in it.
  write_text(file(), std::string(1'048'000, 'x') + "\n" +
                         R"j({"ts":"2026-01-01 10:00:00","who":"anna (192.168.1.20)","what":"Включил твик x1","ok":true})j" "\n");
  // Long lines force the moves quickly: 800 of them are over 3 MB, enough to move the file several
  // times.
  std::string big(4000, 'y');
  // Lines of the program and refusals move the files on: the session's file stays.
  for (int i = 0; i < 800; ++i) {
    service_log_append("Quorvant", big, true);
    service_log_refusal("203.0.113.9", "Отклонено: неверный код сопряжения");
  }
  // The session's file has a numbered name that later moves leave alone. Files without a session
  // get no number and take turns under the one old name, so refusals cannot push a session's
  // record out.
  EXPECT_NE(read_text(shell::data_file_path("service_log.1.jsonl")).find(R"("what":"Включил твик x1")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(shell::data_file_path("service_log.2.jsonl")));
  EXPECT_NE(read_text(old_file()).find(big), std::string::npos);
  // A session of this run marks its file as well.
  service_log_append("boris (192.168.1.21)", "Подключился", true);
  // Another 1.2 MB, more than a full file, so the one with the new session is certain to be moved
  // aside. It takes the next number, and the first keeps its own.
  for (int i = 0; i < 300; ++i) service_log_append("Quorvant", big, true);
  EXPECT_NE(read_text(shell::data_file_path("service_log.2.jsonl")).find("boris"), std::string::npos);
  EXPECT_NE(read_text(shell::data_file_path("service_log.1.jsonl")).find("x1"), std::string::npos);
}

TEST_F(ServiceLogTest, RefusalsAreCountedPerSourceKindAndMinute) {
  // One source and one kind of refusal make a single entry with a count, however many arrive.
  for (int i = 0; i < 40000; ++i) service_log_refusal("203.0.113.9", "Отклонено: неверный код сопряжения");
  service_log_refusal("203.0.113.9", "Отклонено: чужая программа");
  // Five different commands refused in one session also share an entry: the first text is kept and
  // the other four are counted.
  for (int i = 0; i < 5; ++i) service_log_session_refusal("anna (192.168.1.20)", "Отклонено: команда «c" + std::to_string(i) + "» не разрешена");
  // The three entries above already use up three of the sources allowed per minute. The addresses
  // here fill the remaining places, and those left over are counted together in one entry under
  // the program's own name, hence the limit plus one below.
  for (int n = 0; n < 200; ++n) service_log_refusal("198.51.100." + std::to_string(n), "Отклонено: неверный код сопряжения");
  auto shown = service_log_newest(SERVICE_LOG_KEPT);
  ASSERT_EQ(shown.size(), REFUSAL_SOURCES_PER_MINUTE + 1);
  EXPECT_EQ(shown.back().what, "Отклонено: неверный код сопряжения (за минуту: 40000)");
  EXPECT_EQ(shown[shown.size() - 3].what, "Отклонено: команда «c0» не разрешена и ещё 4 за минуту");
  EXPECT_EQ(shown.front().who, "Quorvant");
  EXPECT_EQ(shown.front().what, "Отклонено: подключения с других адресов (за минуту: " +
                                    std::to_string(200 - (REFUSAL_SOURCES_PER_MINUTE - 3)) + ")");
  EXPECT_FALSE(std::filesystem::exists(file()));  // written once the minute is over
  service_log_flush(true);
  auto lines = lines_of(read_text(file()));
  EXPECT_EQ(lines.size(), REFUSAL_SOURCES_PER_MINUTE + 1);
  // A second flush finds nothing waiting and must not write the same counts again.
  service_log_flush(true);
  EXPECT_EQ(lines_of(read_text(file())).size(), lines.size());
}

TEST(HostInfoJson, OffAndFullRecordsMatchTheirTexts) {
  // A default record is the state with the mode off: absent parts are written as null and not left
  // out, so the page finds the same keys in either state.
  HostInfo off;
  off.log = {{"2026-12-15 10:00:02", "Quorvant", "Режим обслуживания выключен", true},
             {"2026-12-15 09:59:58", "203.0.113.9", "Отклонено: неверный код сопряжения", false}};
  EXPECT_EQ(core::to_compact(write_host_info(off)),
            R"({"enabled":false,"port":0,"code":"","addresses":[],"session":null,"firewall":null,"internet":null,)"
            R"("log":[{"ts":"2026-12-15 10:00:02","who":"Quorvant","what":"Режим обслуживания выключен","ok":true},)"
            R"({"ts":"2026-12-15 09:59:58","who":"203.0.113.9","what":"Отклонено: неверный код сопряжения","ok":false}]})");

  HostInfo full;
  full.enabled = true;
  full.port = 47615;
  full.code = "ABCD-EFGH-JKLM-NPQR";
  full.addresses = {"192.168.1.5"};
  // The values go by position: login, cabinet, pc, ip, path, avatar and place of the peer, then
  // the start time and the idle seconds left. Reordering the fields in the struct would swap texts
  // without a compile error, and the comparison below would show it.
  full.session = HostSessionView{{"anna", "ABCDEFGHIJKLMNO", "DESKTOP-HELP", "192.168.1.20", "tcp", "data:image/png;base64,AA==",
                                  "Локальная сеть"},
                                 "09:58:00",
                                 899};
  full.firewall = "Правило брандмауэра не добавлено";
  // The four flags are ipv6, upnp, dht and relay in that order, and the missing error becomes
  // null.
  full.internet = InternetInfo{"running", "punch", "easy", false, true, true, false, std::nullopt};
  EXPECT_EQ(core::to_compact(write_host_info(full)),
            R"({"enabled":true,"port":47615,"code":"ABCD-EFGH-JKLM-NPQR","addresses":["192.168.1.5"],)"
            R"("session":{"peer":{"login":"anna","cabinet":"ABCDEFGHIJKLMNO","pc":"DESKTOP-HELP","ip":"192.168.1.20",)"
            R"("path":"tcp","avatar":"data:image/png;base64,AA==","place":"Локальная сеть"},"since":"09:58:00","idleLeft":899},)"
            R"("firewall":"Правило брандмауэра не добавлено",)"
            R"("internet":{"state":"running","reach":"punch","nat":"easy","ipv6":false,"upnp":true,"dht":true,"relay":false,)"
            R"("error":null},"log":[]})");
}

}  // namespace
}  // namespace quorvant::remote
