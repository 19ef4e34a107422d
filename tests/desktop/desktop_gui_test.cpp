// The real window under a virtual X server: the desktop application with test page scripts
// (desktop_test_host), and the program itself in command-line mode. Each run is time-limited.
#include <chrono>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/file_handle.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* XVFB_RUN = "/usr/bin/xvfb-run";
constexpr auto DEADLINE = 90s;  // within the test time-out of the build

struct ChildRun {
  int exit_code = -1;
  bool timed_out = false;
  std::vector<std::string> lines;
  std::string errors;  // what the child wrote to its standard error, for a failure's message
};

class DesktopGui : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (!fs::exists(XVFB_RUN) || !fs::exists("/usr/bin/dbus-run-session"))
      GTEST_SKIP() << "xvfb-run and dbus-run-session are needed";
  }

  // Every hardware companion a run started has ended with its program: none sleeps on, orphaned,
  // after the test. One still there once the wait is over is ended here, and the test fails.
  void TearDown() override {
    std::set<int> companions;
    std::istringstream log(platform::read_file((machine() / "hw" / "requests.log").string()).value_or(""));
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) companions.insert(Json::parse(line)["pid"].get<int>());
    for (int pid : companions) {
      if (testing::eventually([&] { return !platform::process_running(pid); }, "the companion's end")) continue;
      platform::kill_process_tree(pid);
      ADD_FAILURE() << "the companion " << pid << " outlived its program";
    }
    MachineTest::TearDown();
  }

  // Runs `argv` (optionally on a virtual display with its own session bus) and collects its
  // standard output lines; the whole process tree is ended at the deadline.
  ChildRun run(std::vector<std::string> argv, bool with_display,
               const std::function<void(const std::string&)>& on_line = {}) {
    if (with_display) {
      argv.insert(argv.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1600x1100x24", "dbus-run-session", "--"});
    }
    platform::ChildCommand command;
    command.program = with_display ? XVFB_RUN : argv[0];
    command.command_line = core::build_command_line(argv).value();
    command.options.out = platform::Stdio::pipe;
    std::string errors_file = (temp_.path() / "child-stderr.txt").string();
    auto errors = platform::FileHandle::open_write(errors_file, false);
    EXPECT_TRUE(errors) << (errors ? "" : errors.error());
    if (!errors) return {};
    command.options.err = platform::Stdio::handle;
    command.options.err_handle = errors->fd();
    command.options.env = {
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"UBSAN_OPTIONS", std::string("print_stacktrace=1:suppressions=") + DESKTOP_TEST_PAGES + "/ubsan.supp"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        // Caches of the toolkit and the web view's helpers stay with the test.
        {"XDG_DATA_HOME", (temp_.path() / "xdg-data").string()},
        {"XDG_CACHE_HOME", (temp_.path() / "xdg-cache").string()},
        {"XDG_CONFIG_HOME", (temp_.path() / "xdg-config").string()},
    };
    auto child = platform::spawn(command);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    ChildRun result;
    if (!child) return result;
    platform::LineReader reader(child->stdout_pipe());
    auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = reader.next(1s);
      if (line) {
        result.lines.push_back(*line);
        if (on_line) on_line(*line);
      } else if (!reader.timed_out()) {
        break;  // end of output
      }
    }
    auto code = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(5s))));
    if (!code) {
      result.timed_out = true;
      child->kill_tree();
      child->wait();
    } else {
      result.exit_code = *code;
    }
    result.errors = platform::read_file(errors_file).value_or("");
    return result;
  }

  // The lines that begin with one of `prefixes`, in their order.
  static std::vector<std::string> lines_with(const ChildRun& run, std::vector<std::string> prefixes) {
    std::vector<std::string> out;
    for (const auto& line : run.lines)
      for (const auto& prefix : prefixes)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

  static std::string page_script(const char* name) { return std::string(DESKTOP_TEST_PAGES) + "/" + name; }
};

// Width and height from a PNG file's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  return {be32(16), be32(20)};
}

TEST_F(DesktopGui, PageCallsCommandsReceivesAnEventAndIsPictured) {
  fs::path shots = fs::path(QUORVANT_BUILD_DIR) / "desktop-screenshots";
  fs::create_directories(shots);
  std::string shot = (shots / "main-window.png").string();
  fs::remove(shot);

  ChildRun result = run({DESKTOP_TEST_HOST, page_script("bridge_page.js"), shot}, true);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(lines_with(result, {"page ", "snapshot "}),
            (std::vector<std::string>{
                "page titlebar shown",
                R"(page install_info {"portable":true,"canInstall":true,"installed":null})",
                "page tray_get false",
                "page tray_set invalid args `on` for command `tray_set`: invalid type: string \"yes\", expected a boolean",
                "page unknown Command no_such_command not found",
                R"(page event {"from":"test"})",
                "snapshot ok",
            }));
  auto png = platform::read_file(shot);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png_size(*png), std::make_pair(1320u, 920u));  // the whole page, its own title bar on top
}

TEST_F(DesktopGui, KeepInTrayHidesOnCloseAndQuitRunsTheExitSteps) {
  ChildRun result = run({DESKTOP_TEST_HOST, page_script("tray_page.js"), (temp_.path() / "unused.png").string()}, true);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(lines_with(result, {"visible ", "exit ", "page "}),
            (std::vector<std::string>{"visible 1", "visible 0", "visible 1", "visible 0", "exit fps_shutdown",
                                      "exit stop_hw_helper", "exit host_stop", "exit client_disconnect"}));
  EXPECT_EQ(platform::read_file((local_app_data() / "Quorvant" / "tray.json").string()).value(),
            R"({"keepInTray":true})");
}

// The system's request to end takes the ordinary exit: every exit step runs, in order, and
// events still sent from other threads while the desktop goes away are dropped.
TEST_F(DesktopGui, TerminationRunsTheExitSteps) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    int pid = 0;
    ChildRun result = run({DESKTOP_TEST_HOST, page_script("ready_page.js"), (temp_.path() / "unused.png").string()}, true,
                          [&](const std::string& line) {
                            if (line.starts_with("pid ")) pid = std::stoi(line.substr(4));
                            if (line == "page ready" && pid > 0) ::kill(pid, signal);
                          });
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(lines_with(result, {"exit ", "page "}),
              (std::vector<std::string>{"page ready", "exit fps_shutdown", "exit stop_hw_helper", "exit host_stop",
                                        "exit client_disconnect"}));
  }
}

// Terminated with a fan profile and a GPU fan curve running, the installed edition hands every
// fan back to automatic before it goes.
TEST_F(DesktopGui, TerminationHandsTheFansBack) {
  write_text(machine() / "hw" / "scenario.json", Json{{"hardware", Json::parse(R"([
    {"id": "/lpc/chip0", "name": "Chip", "type": "SuperIO", "parent": null, "sensors": [
      {"id": "/lpc/chip0/temperature/0", "name": "CPU", "type": "Temperature", "value": 55.0, "control": null},
      {"id": "/lpc/chip0/control/1", "name": "Fan #1", "type": "Control", "value": 40.0,
       "control": {"mode": "Default", "min": 20.0, "max": 100.0, "software": null}}], "sub": []}])")}}.dump());
  write_text(machine() / "nvml.json", R"({"devices": [{"name": "RTX", "temp": 60, "fans": [40, 40], "fanRange": [30, 100]}]})");
  int pid = 0;
  ChildRun result = run({DESKTOP_TEST_HOST_INSTALLED, page_script("hardware_page.js"), (temp_.path() / "unused.png").string()},
                        true, [&](const std::string& line) {
                          if (line.starts_with("pid ")) pid = std::stoi(line.substr(4));
                          if (line == "page ready" && pid > 0) ::kill(pid, SIGTERM);
                        });
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(lines_with(result, {"page "}), std::vector<std::string>{"page ready"});
  // Both were driven, and both are back on automatic.
  EXPECT_NE(platform::read_file((machine() / "hw" / "requests.log").string()).value_or("").find("set /lpc/chip0/control/1 70.0"),
            std::string::npos);
  EXPECT_NE(platform::read_file((machine() / "nvml.log").string()).value_or("").find("nvmlDeviceSetFanSpeed_v2"),
            std::string::npos);
  Json companion = Json::parse(platform::read_file((machine() / "hw" / "state.json").string()).value_or("{}"));
  EXPECT_EQ(companion["controls"]["/lpc/chip0/control/1"]["mode"], "Default")
      << platform::read_file((machine() / "hw" / "requests.log").string()).value_or("")
      << platform::read_file((local_app_data() / "Quorvant" / "hardware.log").string()).value_or("");
  Json card = Json::parse(platform::read_file((machine() / "nvml.json").string()).value_or("{}"));
  EXPECT_EQ(card["devices"][0]["fanModes"], Json({{"0", "auto"}, {"1", "auto"}}));
}

// A second request to end while the exit steps run ends the program at once: the hardware step,
// held by a companion that never answers, is not waited for.
TEST_F(DesktopGui, ASecondTerminationDuringTheExitEndsAtOnce) {
  write_text(machine() / "hw" / "scenario.json", Json{{"hardware", Json::parse(R"([
    {"id": "/lpc/chip0", "name": "Chip", "type": "SuperIO", "parent": null, "sensors": [
      {"id": "/lpc/chip0/control/1", "name": "Fan #1", "type": "Control", "value": 40.0,
       "control": {"mode": "Default", "min": 20.0, "max": 100.0, "software": null}}], "sub": []}])")},
                                                      {"faults", Json::parse(R"([{"verb": "default", "kind": "stall"}])")}}
                                                     .dump());
  write_text(machine() / "nvml.json", R"({"devices": [{"name": "RTX", "temp": 60, "fans": [40], "fanRange": [30, 100]}]})");
  int pid = 0;
  ChildRun result = run({DESKTOP_TEST_HOST_INSTALLED, page_script("hardware_page.js"), (temp_.path() / "unused.png").string()},
                        true, [&](const std::string& line) {
                          if (line.starts_with("pid ")) pid = std::stoi(line.substr(4));
                          if ((line == "page ready" || line == "exit stop_hw_helper") && pid > 0) ::kill(pid, SIGTERM);
                        });
  ASSERT_FALSE(result.timed_out);
  EXPECT_NE(result.exit_code, 0) << result.errors;
  EXPECT_EQ(lines_with(result, {"exit ", "page "}),
            (std::vector<std::string>{"page ready", "exit fps_shutdown", "exit stop_hw_helper"}));
}

// A mode option: the mode's document and code, and no window, even where a display is at hand
// (a window would keep the process running until the deadline).
TEST_F(DesktopGui, CommandLineModeCreatesNoWindow) {
  ChildRun headless = run({QUORVANT_EXECUTABLE, "--update-check", "--channel", "nightly"}, false);
  ASSERT_FALSE(headless.timed_out);
  EXPECT_EQ(headless.exit_code, 2);
  ASSERT_FALSE(headless.lines.empty());
  EXPECT_EQ(headless.lines.front(), "{");

  ChildRun with_display = run({QUORVANT_EXECUTABLE, "--update-check", "--channel", "nightly"}, true);
  ASSERT_FALSE(with_display.timed_out);
  EXPECT_EQ(with_display.exit_code, 2);
  EXPECT_EQ(with_display.lines, headless.lines);
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// xwininfo's "Absolute upper-left X", "... Y", "Width" and "Height" from one exec line.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  std::string map_state;
};

Geometry geometry_of(const std::string& line) {
  Geometry g;
  auto number_after = [&](const std::string& label) {
    auto at = line.find(label);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + label.size());
  };
  g.x = number_after("Absolute upper-left X:");
  g.y = number_after("Absolute upper-left Y:");
  g.width = number_after("Width:");
  g.height = number_after("Height:");
  auto state = line.find("Map State:");
  if (state != std::string::npos) g.map_state = line.substr(state + 11, line.find(' ', state + 11) - state - 11);
  return g;
}

class OverlayGui : public DesktopGui {
 protected:
  void SetUp() override {
    DesktopGui::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is needed";
  }
};

TEST_F(OverlayGui, ShownWithoutFocusClickedThroughPlacedAndToggledByItsHotkey) {
  fs::path shots = fs::path(QUORVANT_BUILD_DIR) / "desktop-screenshots";
  fs::create_directories(shots);
  std::string shot = (shots / "overlay-main.png").string();
  // A window manager first, so that focus, stacking and taskbar hints are real.
  ChildRun result = run({"/bin/sh", "-c",
                         "openbox --sm-disable >/dev/null 2>&1 &"
                         " until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; do sleep 0.1; done;"
                         " exec \"$0\" \"$@\"",
                         DESKTOP_TEST_HOST_INSTALLED, page_script("overlay_page.js"), shot},
                        true);
  ASSERT_FALSE(result.timed_out);
  std::vector<std::string> lines = lines_with(result, {"page ", "snapshot "});
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  auto next = [&, at = std::size_t(0)](std::string_view prefix) mutable -> std::string {
    for (; at < lines.size(); ++at)
      if (lines[at].starts_with(prefix)) return lines[at++];
    ADD_FAILURE() << "no line " << prefix << " in\n" << all;
    return "";
  };
  EXPECT_EQ(next("page active"), "page active exec 0 Quorvant ");
  EXPECT_EQ(next("page shown"), "page shown true true");
  Geometry placed = geometry_of(next("page placed"));
  EXPECT_EQ(placed.map_state, "IsViewable");
  EXPECT_EQ(placed.x, 12);
  EXPECT_EQ(placed.y, 12);
  EXPECT_EQ(next("page focus"), "page focus exec 0 Quorvant ");  // the main window keeps the focus
  std::string state = next("page state");
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_EQ(next("page clicks"), "page clicks 40,120");  // it reached the main window below
  for (const char* corner : {"tr", "bl", "br", "tl"}) {
    SCOPED_TRACE(corner);
    Geometry g = geometry_of(next(std::string("page corner ") + corner));
    ASSERT_GT(g.width, 0) << all;
    bool right = corner[1] == 'r', bottom = corner[0] == 'b';
    EXPECT_EQ(right ? g.x + g.width : g.x, right ? 1600 - 12 : 12);
    EXPECT_EQ(bottom ? g.y + g.height : g.y, bottom ? 1100 - 48 : 12);
  }
  EXPECT_EQ(next("page held"), "page held 1 Shift+F11");
  EXPECT_EQ(next("page press shift+F11"), "page press shift+F11 false");
  EXPECT_EQ(next("page press shift+F11"), "page press shift+F11 true");
  // A changed hotkey works at once and the old one no longer does.
  EXPECT_EQ(next("page held"), "page held 1 Ctrl+Alt+O");
  EXPECT_EQ(next("page held"), "page held 0 Shift+F11");
  EXPECT_EQ(next("page press ctrl+alt+o"), "page press ctrl+alt+o false");
  EXPECT_EQ(next("page press shift+F11"), "page press shift+F11 none");
  EXPECT_EQ(next("page press ctrl+alt+o"), "page press ctrl+alt+o true");
  // A combination another client holds leaves the hotkey off, and the next one works again.
  EXPECT_EQ(next("page grab"), "page grab 1");
  EXPECT_EQ(next("page held"), "page held 0 Ctrl+Alt+O");
  EXPECT_EQ(next("page press ctrl+alt+p"), "page press ctrl+alt+p none");
  EXPECT_EQ(next("page held"), "page held 1 Shift+F11");
  EXPECT_EQ(next("page press shift+F11"), "page press shift+F11 false");
  EXPECT_EQ(next("page press shift+F11"), "page press shift+F11 true");
  // The stop hides it.
  EXPECT_EQ(next("page stopped"), "page stopped false");
  EXPECT_NE(geometry_of(next("page hidden")).map_state, "IsViewable");
  EXPECT_EQ(next("page focus"), "page focus exec 0 Quorvant ");
  EXPECT_EQ(next("snapshot "), "snapshot ok");
  EXPECT_TRUE(fs::exists(shots / "overlay-main-screen.png"));
}

}  // namespace
}  // namespace quorvant
