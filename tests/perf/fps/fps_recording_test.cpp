#include "perf/fps_recording.h"

#include <algorithm>
#include <clocale>
#include <fstream>
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "fps_fixture.h"
#include "perf/fps_state.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/data_dir.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

FpsTick full_tick() {
  FpsTick t;
  t.app = "Game, \"The\"\nOne.exe";
  t.fps = 59.96;
  t.low1 = 30.04;
  t.low01 = 20.0;
  t.frametime = 16.678;
  t.cpu_load = 12.345;
  t.cpu_temp = 55.55;
  t.cpu_mhz = 3600.0;
  t.gpu_load = 97;
  t.gpu_temp = 70.04;
  t.gpu_core_mhz = 1800;
  t.gpu_mem_mhz = 7000;
  t.ram_used_mb = 8123;
  t.ram_total_mb = 16000;  // not recorded
  t.vram_used_mb = 2048;
  return t;
}

TEST(FpsCsvRow, FixedDecimalsIntegersAndEmptyNulls) {
  EXPECT_EQ(fps_csv_row(full_tick(), "2025-03-07 21:04:59.123"),
            "2025-03-07 21:04:59.123,Game   The  One.exe,60.0,30.0,20.0,16.68,12.3,55.5,3600.0,97,70.0,1800,7000,8123,2048");
  FpsTick empty;
  empty.ram_used_mb = 100;
  std::string row = fps_csv_row(empty, "T");
  EXPECT_EQ(row, "T,,,,,,,,,,,,,100,");
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 14);
}

TEST(FpsCsvRow, PointDecimalsInACommaLocale) {
  std::locale old = std::locale::global(std::locale::classic());
  try {
    std::locale::global(std::locale("ru_RU.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  }
  std::setlocale(LC_ALL, "ru_RU.UTF-8");
  std::string row = fps_csv_row(full_tick(), "T");
  std::locale::global(old);
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(row.find(",60.0,30.0,20.0,16.68,"), std::string::npos) << row;
}

TEST(FpsRecordingName, LocalSecondsThenACounter) {
  auto at = std::chrono::system_clock::now();
  std::string first = fps_recording_name(at, 1);
  ASSERT_EQ(first.size(), std::string("fps_2025-03-07_21-04-59.csv").size());
  EXPECT_TRUE(first.starts_with("fps_2"));
  EXPECT_EQ(fps_recording_name(at, 3), first.substr(0, first.size() - 4) + "_3.csv");
}

class FpsRecordingTest : public FpsTest {
 protected:
  fs::path folder() const { return platform::host_path(platform::documents_dir()) / "Quorvant FPS"; }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FpsRecordingTest, NothingBeforeTheSetupThenBomHeaderAndRows) {
  // The application cell is set once per process: only a first test sees it empty.
  if (!fps_app()) {
    open_fps_recording();  // no application handle yet
    EXPECT_FALSE(fps_recording_path());
    EXPECT_TRUE(files().empty());
  }

  set_fps_app(fake_desktop());
  open_fps_recording();
  ASSERT_TRUE(fps_recording_path());
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(platform::host_path(*fps_recording_path()), files()[0]);
  write_fps_row(full_tick());
  write_fps_row(FpsTick{});
  close_fps_recording();
  EXPECT_FALSE(fps_recording_path());
  write_fps_row(full_tick());  // closed: nothing more

  std::string text = read_text(files()[0]);
  std::string head = "\xEF\xBB\xBF" + std::string(FPS_CSV_HEADER) + "\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  std::string rows = text.substr(head.size());
  ASSERT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);
  EXPECT_EQ(rows.find('\r'), std::string::npos);
  std::string first = rows.substr(0, rows.find('\n'));
  // "YYYY-MM-DD HH:MM:SS.mmm", then the fields
  ASSERT_GT(first.size(), 24u);
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first[23], ',');
  EXPECT_EQ(first.substr(23), ",Game   The  One.exe,60.0,30.0,20.0,16.68,12.3,55.5,3600.0,97,70.0,1800,7000,8123,2048");
}

TEST_F(FpsRecordingTest, ASecondRecordingInTheSameSecondIsKeptBesideTheFirst) {
  set_fps_app(fake_desktop());
  // Three openings in a row: at least two share a second, and none may empty another.
  for (int i = 0; i < 3; ++i) {
    open_fps_recording();
    write_fps_row(full_tick());
  }
  close_fps_recording();
  std::vector<fs::path> all = files();
  ASSERT_EQ(all.size(), 3u);
  for (const fs::path& file : all) {
    SCOPED_TRACE(file.string());
    std::string text = read_text(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);  // header and its one row
  }
}

// Writes blocks to `file` until the folder's file system takes no more.
void fill_up(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  const std::string block(4096, '\0');
  while (out.write(block.data(), block.size()).flush()) {
  }
}

FpsTick tick_of(const std::string& app) {
  FpsTick tick = full_tick();
  tick.app = app;
  return tick;
}

// The child of the test below, run with its Documents folder on a file system of its own: a
// recording is opened, the folder filled up while rows go on, then room is made again for three
// more rows. The recording is copied to RECORDING_COPY, outside that file system.
TEST(FpsFullDocumentsChild, DISABLED_RecordsWhileDocumentsFillsUp) {
  shell::resolve_start_up_paths();
  fs::path documents = platform::host_path(platform::documents_dir());
  fs::remove(documents / "filler");  // room for the recording's first page
  set_fps_app(fake_desktop());
  open_fps_recording();
  auto path = fps_recording_path();
  ASSERT_TRUE(path);
  fill_up(documents / "filler");
  for (int i = 0; i < 80; ++i) write_fps_row(tick_of("full-" + std::to_string(i) + ".exe"));
  fs::remove(documents / "filler");
  for (int i = 0; i < 3; ++i) write_fps_row(tick_of("room-" + std::to_string(i) + ".exe"));
  close_fps_recording();
  fs::copy_file(platform::host_path(*path), platform::get_env("RECORDING_COPY").value());
}

// Documents full for a while, then room again: every row of the recording is whole (15 fields),
// the rows that did not fit are left out, and the rows after room are there, each on its own line.
TEST_F(FpsRecordingTest, ARowThatDoesNotFitIsLeftOutWholeAndTheNextStandsOnItsOwnLine) {
  fs::path documents = platform::host_path(platform::documents_dir());
  fs::create_directories(documents);
  auto self = platform::current_exe_path();
  ASSERT_TRUE(self);
  fs::path copy = temp_.path() / "recording.csv";
  auto line = core::build_command_line({FULL_FOLDER, documents.string(), *self, "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=FpsFullDocumentsChild.DISABLED_RecordsWhileDocumentsFillsUp"});
  ASSERT_TRUE(line);
  platform::ChildCommand command{FULL_FOLDER, *line, {}};
  command.options.env.emplace_back("RECORDING_COPY", copy.string());
  auto ran = platform::run_captured(command);
  ASSERT_TRUE(ran) << ran.error();
  if (ran->exit_code == 77) GTEST_SKIP() << "user and mount namespaces are not permitted here";
  ASSERT_EQ(ran->exit_code, 0) << ran->out << ran->err;

  std::string text = read_text(copy);
  std::string head = "\xEF\xBB\xBF" + std::string(FPS_CSV_HEADER) + "\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  ASSERT_TRUE(text.ends_with("\n")) << text;
  std::vector<std::string> apps;
  std::istringstream rows(text.substr(head.size()));
  for (std::string row; std::getline(rows, row);) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 14);
    size_t app = row.find(',') + 1;
    apps.push_back(row.substr(app, row.find(',', app) - app));
  }
  // Some rows did not fit; those that did come in order, and the three after room follow them.
  ASSERT_GE(apps.size(), 4u);
  EXPECT_LT(apps.size(), 83u);
  EXPECT_EQ(std::vector<std::string>(apps.end() - 3, apps.end()),
            (std::vector<std::string>{"room-0.exe", "room-1.exe", "room-2.exe"}));
  for (size_t i = 0; i + 3 < apps.size(); ++i) EXPECT_EQ(apps[i], "full-" + std::to_string(i) + ".exe");
}

}  // namespace
}  // namespace quorvant::perf
