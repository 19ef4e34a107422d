// What another user's process can plant before the program starts, in the machine-wide folder
// where the GPU fan record lives (which does not exist until the first manual duty) and in the data
// folder: nothing planted is followed, read as the program's own, or written through; a record that
// is no regular small file counts as unreadable (every card handed back); and nothing planted keeps
// the owner from fan control or ends the program. Each case runs a real copy of the program (the
// copy of two_copies_test.cpp), so that a start that hangs or aborts fails the case, not the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.h"
#include "hardware/gpu_fan_record.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "shell/data_dir.h"
#include "shell/machine_data_dir.h"
#include "support/program_copy.h"

namespace quorvant::hardware {
namespace {

namespace fs = std::filesystem;
using quorvant::testing::eventually;

const std::string FAN_COPY_CHILD = "FanCopyChild.DISABLED_RunsOneCopyOfTheProgram";
const std::string EVERY_CARD_RETURNED =
    "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.";
constexpr std::uint64_t PLANTED_HUGE_SIZE = 64ull << 30;  // sparse: it costs no disk

class PlantedRecordsTest : public fixture::HardwareTest {
 protected:
  static fs::path machine_folder() { return platform::host_path(shell::machine_data_dir()); }
  static fs::path data_folder() { return platform::host_path(shell::app_data_dir()); }
  fs::path elsewhere() const { return temp_.path() / "elsewhere"; }

  // A card whose fans a killed copy left at a manual 35 %.
  void card_left_manual() {
    write_nvml({{"devices",
                 {{{"name", "RTX"}, {"temp", 60}, {"fans", {35, 35}}, {"fanRange", {30, 100}},
                   {"fanModes", {{"0", "manual"}, {"1", "manual"}}}}}}});
  }
  // "manual <pct>" or "auto", by the card's first fan.
  std::string gpu_fan() const {
    Json device = read_nvml()["devices"][0];
    std::string mode = device.contains("fanModes") ? device["fanModes"]["0"].get<std::string>() : "auto";
    return mode == "manual" ? "manual " + std::to_string(device["fans"][0].get<int>()) : mode;
  }
  // Everything of an earlier case goes: the machine-wide folder (and what was set aside beside it),
  // the data folder's fan files, the other folder.
  void start_afresh() {
    for (const auto& entry : fs::directory_iterator(machine_folder().parent_path()))
      if (entry.path().filename().string().starts_with(machine_folder().filename().string())) fs::remove_all(entry.path());
    for (const char* name : {"oc_guard.json", "fans.json", "oc_factory.json"}) fs::remove(data_folder() / name);
    fs::remove_all(elsewhere());
    fs::create_directories(elsewhere());
    write_text(elsewhere() / "canary", "canary");
    write_text(elsewhere() / GPU_FAN_RECORD_FILE, R"({"boot": 1, "cards": [0]})");
    ASSERT_EQ(::mkfifo((elsewhere() / "fifo").c_str(), 0666), 0);
    write_text(elsewhere() / "huge", "");
    fs::resize_file(elsewhere() / "huge", PLANTED_HUGE_SIZE);
  }
  // The other folder as it was planted: nothing in it read away, removed, replaced or added.
  ::testing::AssertionResult elsewhere_untouched() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(elsewhere())) names.insert(entry.path().filename().string());
    if (names != std::set<std::string>{"canary", "fifo", "huge", GPU_FAN_RECORD_FILE})
      return ::testing::AssertionFailure() << "entries changed";
    if (read_text(elsewhere() / GPU_FAN_RECORD_FILE) != R"({"boot": 1, "cards": [0]})")
      return ::testing::AssertionFailure() << "the record there changed";
    if (!fs::is_fifo(elsewhere() / "fifo") || fs::file_size(elsewhere() / "huge") != PLANTED_HUGE_SIZE)
      return ::testing::AssertionFailure() << "the pipe or the huge file changed";
    return ::testing::AssertionSuccess();
  }
  // The machine-wide folder is a folder of this process's user that no one else can write, and
  // holds the record of card 0 as a regular file.
  static ::testing::AssertionResult record_in_own_folder() {
    struct stat st;
    if (::lstat(machine_folder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return ::testing::AssertionFailure() << "no folder of its own";
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
      return ::testing::AssertionFailure() << "others may write the folder: mode " << std::oct << (st.st_mode & 07777);
    const fs::path record = machine_folder() / GPU_FAN_RECORD_FILE;
    if (!fs::is_regular_file(fs::symlink_status(record))) return ::testing::AssertionFailure() << "no record file";
    if (Json::parse(read_text(record))["cards"] != Json::array({0})) return ::testing::AssertionFailure() << read_text(record);
    return ::testing::AssertionSuccess();
  }
};

TEST_F(PlantedRecordsTest, NothingPlantedBeforeTheStartIsFollowedOrKeepsTheOwnerFromTheFans) {
  const fs::path folder = machine_folder();
  const fs::path record = folder / GPU_FAN_RECORD_FILE;
  auto in_folder = [&](const std::function<void(const fs::path&)>& plant) {
    return [&, plant] {
      fs::create_directories(folder);
      plant(record);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool every_card_back;  // the record is unreadable: every card goes automatic at the start
  } cases[] = {
      {"the machine-wide folder a link to another folder holding a record",
       [&] { fs::create_directory_symlink(elsewhere(), folder); }, false},
      {"the machine-wide folder a plain file", [&] { write_text(folder, "planted"); }, false},
      {"the machine-wide folder another user's, open to all",
       [&] {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::all);
         if (::geteuid() == 0) (void)!::chown(folder.c_str(), 65534, 65534);
       },
       false},
      {"a pipe at the record's name", in_folder([](const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0666), 0); }), true},
      {"a 64 GiB sparse record", in_folder([](const fs::path& r) {
         write_text(r, "");
         fs::resize_file(r, PLANTED_HUGE_SIZE);
       }),
       true},
      {"the record a link to a pipe",
       in_folder([&](const fs::path& r) { fs::create_symlink(elsewhere() / "fifo", r); }), true},
      {"the record a link to a huge file",
       in_folder([&](const fs::path& r) { fs::create_symlink(elsewhere() / "huge", r); }), true},
      {"a pipe at the data folder's oc_guard.json",
       [&] { ASSERT_EQ(::mkfifo((data_folder() / "oc_guard.json").c_str(), 0666), 0); }, false},
      {"the data folder's fans.json a link to a huge file",
       [&] { fs::create_symlink(elsewhere() / "huge", data_folder() / "fans.json"); }, false},
      {"a pipe at the data folder's oc_factory.json",
       [&] { ASSERT_EQ(::mkfifo((data_folder() / "oc_factory.json").c_str(), 0666), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    card_left_manual();
    c.plant();

    std::unique_ptr<quorvant::testing::ProgramCopy> copy;
    try {
      copy = std::make_unique<quorvant::testing::ProgramCopy>(FAN_COPY_CHILD);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the program did not start: " << e.what();
      continue;
    }
    auto state = [&] { return Json::parse(copy->ask("state").substr(3), nullptr, false); };
    if (c.every_card_back) {
      EXPECT_TRUE(eventually([&] { return gpu_fan() == "auto"; }, "every card handed back"));
    }
    EXPECT_EQ(state()["recovered"], c.every_card_back ? Json(EVERY_CARD_RETURNED) : Json(nullptr));

    EXPECT_TRUE(copy->ask("gpu 40").starts_with("OK "));
    EXPECT_EQ(gpu_fan(), "manual 40");
    EXPECT_TRUE(record_in_own_folder());
    EXPECT_TRUE(elsewhere_untouched());

    EXPECT_EQ(copy->ask("gpu-reset"), "OK null");
    EXPECT_EQ(gpu_fan(), "auto");
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    if (copy->ask("exit") == "OK null")
      (void)copy->wait();
    else
      ADD_FAILURE() << "the program did not end";  // the copy is killed with the object
    EXPECT_TRUE(elsewhere_untouched());
  }
}

}  // namespace
}  // namespace quorvant::hardware
