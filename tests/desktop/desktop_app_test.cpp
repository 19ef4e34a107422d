// The desktop application's handlers with a recording desktop and synthetic events.
#include "app/desktop_app.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "app/app.h"
#include "core/json.h"
#include "shell/tray_settings.h"
#include "support/test_machine.h"

namespace quorvant::app {
namespace {

using platform::TrayIconEvent;

// Records every operation, in order.
class RecordingDesktop final : public platform::Desktop {
 public:
  // Tests compare this whole list, so an extra or misplaced operation fails them as surely as a
  // missing one.
  std::vector<std::string> calls;
  // When set, create_tray still records its call and then fails with this text.
  std::optional<std::string> tray_error;

  bool has_window(std::string_view label) const override { return label == "main"; }
  void show(std::string_view label) override { calls.push_back("show " + std::string(label)); }
  void hide(std::string_view label) override { calls.push_back("hide " + std::string(label)); }
  void unminimize(std::string_view label) override { calls.push_back("unminimize " + std::string(label)); }
  void focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
  void set_title(std::string_view label, std::string_view title) override {
    calls.push_back("title " + std::string(label) + " " + std::string(title));
  }
  bool is_visible(std::string_view) const override { return true; }
  std::expected<void, std::string> create_tray(const platform::TrayOptions& options) override {
    std::string items;
    for (const auto& item : options.menu) items += " " + item.id + "=" + item.text;
    // Written as id, tooltip, then id=text for each menu item; " left-menu" is added only if a
    // left click opens the menu, so its absence from an expected string is a check too.
    calls.push_back("tray " + options.id + " " + options.tooltip + items +
                    (options.menu_on_left_click ? " left-menu" : ""));
    if (tray_error) return std::unexpected(*tray_error);
    return {};
  }
  void send_event(std::string_view name, std::string_view payload) override {
    calls.push_back("event " + std::string(name) + " " + std::string(payload));
  }
  void save_snapshot(std::string_view, std::string, std::move_only_function<void(std::optional<std::string>)>) override {}
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  // Runs the job at once on the calling thread, so posted work is finished when this returns and
  // the tests need no event loop.
  void post(std::move_only_function<void()> job) override { job(); }
};

class DesktopAppTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Both flags are global to the process. Without the reset, the test that chooses "quit" would
    // leave QUITTING set for whichever test runs next.
    shell::KEEP_IN_TRAY = false;
    shell::QUITTING = false;
  }

  // Services and exit steps that write into `log` instead of starting anything.
  DesktopApp make_app(bool portable) {
    // The callbacks capture the fixture and write to its members, so the app made here must not be
    // used after the fixture is gone.
    SetupServices setup{
        .portable = [this, portable] {
          log.push_back("edition");
          return portable;
        },
        .oc_guard_check = [this] { guard_ran.set_value(); },
        .set_fps_app = [this](platform::Desktop&) { log.push_back("fps app"); },
        .fps_hotkey = [this] {
          log.push_back("fps config");
          return std::string("Shift+F11");
        },
        .hotkey_thread = [this](const std::string& key) { log.push_back("hotkey " + key); },
    };
    // The steps are given by position, so this order has to follow the members of ExitSteps; each
    // name in the log shows which slot was called.
    ExitSteps steps{[this] { log.push_back("fps_shutdown"); }, [this] { log.push_back("stop_hw_helper"); },
                    [this] { log.push_back("host_stop"); }, [this] { log.push_back("client_disconnect"); }};
    return DesktopApp(create_app_context(ui_assets()).value().tray, setup, steps);
  }

  std::vector<std::string> log;
  // The guard runs on a thread of its own, so it signals through a promise and stays out of `log`,
  // which has no lock. A promise can be fulfilled only once, which allows one guard start per
  // test.
  std::promise<void> guard_ran;
  RecordingDesktop desktop;
};

TEST_F(DesktopAppTest, SetupRunsItsStepsInOrderAndCreatesTheTray) {
  write_text(local_app_data() / "Quorvant" / "tray.json", R"({"keepInTray":true})");
  DesktopApp app = make_app(true);
  ASSERT_TRUE(app.on_ready(desktop));
  // "hotkey Shift+F11" shows that the key returned by the configuration step is the one handed to
  // the hotkey thread.
  EXPECT_EQ(log, (std::vector<std::string>{"edition", "fps app", "fps config", "hotkey Shift+F11"}));
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"title main Quorvant",
                                                     "tray quorvant Quorvant open=Открыть Quorvant quit=Выход"}));
  // SetUp cleared this flag, so the true value can only have come from tray.json during on_ready.
  EXPECT_TRUE(shell::KEEP_IN_TRAY);
  // That something does not happen can be seen only for as long as one waits; 100 ms is the price
  // of this check on each passing run.
  EXPECT_EQ(guard_ran.get_future().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the portable edition starts no guard";
}

TEST_F(DesktopAppTest, InstalledEditionStartsTheGuardThread) {
  write_text(local_app_data() / "Quorvant" / "tray.json", R"({"keepInTray":"true"})");
  DesktopApp app = make_app(false);
  ASSERT_TRUE(app.on_ready(desktop));
  // Ten seconds is just the upper limit; the wait ends as soon as the guard has run.
  EXPECT_EQ(guard_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(shell::KEEP_IN_TRAY);  // a text is not a boolean
}

// The desktop's error has to come out of on_ready unchanged, so that the caller can report why
// setup failed.
TEST_F(DesktopAppTest, ATrayThatCannotBeBuiltFailsSetup) {
  desktop.tray_error = "no tray";
  DesktopApp app = make_app(true);
  auto ready = app.on_ready(desktop);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "no tray");
}

TEST_F(DesktopAppTest, OnlyTheMainWindowHidesAndOnlyUntilQuit) {
  struct Case {
    const char* label;
    bool keep;
    bool quitting;
    bool hidden;
  };
  // Hiding takes all three conditions: the main window, keep-in-tray on, and no quit under way.
  // Each of the last three rows breaks exactly one of them.
  for (const Case& c : {Case{"main", true, false, true}, Case{"main", false, false, false},
                        Case{"main", true, true, false}, Case{"overlay", true, false, false}}) {
    shell::KEEP_IN_TRAY = c.keep;
    shell::QUITTING = c.quitting;
    desktop.calls.clear();
    DesktopApp app = make_app(true);
    EXPECT_EQ(app.on_close_requested(desktop, c.label), c.hidden) << c.label << c.keep << c.quitting;
    // The result and the action have to agree: true comes with a single hide, false with no call
    // at all, which leaves the close to the desktop.
    EXPECT_EQ(desktop.calls, c.hidden ? std::vector<std::string>{"hide main"} : std::vector<std::string>{});
  }
}

TEST_F(DesktopAppTest, TrayMenuOpensAndQuits) {
  DesktopApp app = make_app(true);
  app.on_tray_menu(desktop, "open");
  // An unknown menu id must do nothing, so the three calls below belong to "open" alone. Showing
  // comes first, then undoing the minimise, then the focus.
  app.on_tray_menu(desktop, "other");
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  EXPECT_FALSE(shell::QUITTING);
  desktop.calls.clear();
  app.on_tray_menu(desktop, "quit");
  // The flag matters along with the exit call: with it set, a close request is no longer turned
  // into hiding, even when keep-in-tray is on.
  EXPECT_TRUE(shell::QUITTING);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"exit 0"}));
}

TEST_F(DesktopAppTest, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Only the first row has the right kind, button and state together; the others change one of
  // them. Reacting to the press as well would show the window twice for one click.
  for (const Case& c : {Case{{K::click, B::left, S::up}, true}, Case{{K::click, B::left, S::down}, false},
                        Case{{K::click, B::right, S::up}, false}, Case{{K::click, B::middle, S::up}, false},
                        Case{{K::double_click, B::left, S::up}, false}, Case{{K::enter, B::left, S::up}, false},
                        Case{{K::move, B::left, S::up}, false}, Case{{K::leave, B::left, S::up}, false}}) {
    desktop.calls.clear();
    make_app(true).on_tray_icon(desktop, c.event);
    EXPECT_EQ(!desktop.calls.empty(), c.shows) << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button);
  }
}

TEST_F(DesktopAppTest, ExitRunsTheFourStepsInOrder) {
  make_app(true).on_exit(desktop);
  EXPECT_EQ(log, (std::vector<std::string>{"fps_shutdown", "stop_hw_helper", "host_stop", "client_disconnect"}));
}

TEST_F(DesktopAppTest, PageCallsReachTheDispatcher) {
  // Commands are looked up by name in what this registers, so it has to come before the first
  // on_invoke.
  register_all_commands();
  DesktopApp app = make_app(true);
  std::vector<std::pair<bool, std::string>> replies;
  // Replies are kept in order of arrival and read below without waiting, so each has to be given
  // before its on_invoke returns.
  auto record = [&](bool ok, std::string text) { replies.emplace_back(ok, std::move(text)); };
  app.on_invoke(desktop, "tray_set", R"({"on":true})", record);
  app.on_invoke(desktop, "tray_get", "{}", record);
  app.on_invoke(desktop, "Tray_get", "{}", record);
  // The JSON is cut off on purpose; the error must name the argument and the command and must not
  // end the dispatcher.
  app.on_invoke(desktop, "tray_set", R"({"on":)", record);
  // Stops the test here if a reply is missing, since the lines below index into the vector.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], std::make_pair(true, std::string("null")));
  // Reads back the value that the first call set, so the two calls share their state.
  EXPECT_EQ(replies[1], std::make_pair(true, std::string("true")));
  // Differs from the working call by one capital letter: command names are case-sensitive.
  EXPECT_EQ(replies[2], std::make_pair(false, std::string("Command Tray_get not found")));
  EXPECT_FALSE(replies[3].first);
  EXPECT_TRUE(replies[3].second.starts_with("invalid args `on` for command `tray_set`: arguments: ")) << replies[3].second;
}

TEST(AppStart, AContextThatCannotBeCreatedEndsWithCode101) {
  DesktopStart start;
  start.create_context = [] { return create_app_context({}); };  // an asset table without the page
  ::testing::internal::CaptureStderr();
  // A failed context gives a return code and a message on standard error, so the caller of
  // run_desktop_app gets 101 back and no window is needed for this test.
  EXPECT_EQ(run_desktop_app(start), 101);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("index.html is missing"), std::string::npos);
}

TEST(AppContext, TheMainWindowAndTheTrayAsConfigured) {
  auto context = create_app_context(ui_assets());
  ASSERT_TRUE(context) << context.error();
  // The size is asserted before the first window is taken by reference, as an empty list would
  // make that access invalid.
  ASSERT_EQ(context->desktop.windows.size(), 1u);
  const auto& main = context->desktop.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Quorvant");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1320, 920));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(1100, 700));
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.shadow);
  EXPECT_EQ(context->desktop.app_id, "dev.tirmoss.quorvant");
  // Looks for one directive only, so other parts of the policy can change without breaking this
  // test.
  EXPECT_NE(context->desktop.content_security_policy.find("default-src 'self'"), std::string::npos);
  auto page = context->desktop.assets("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  // Assets are served by name from the table. A path that climbs out of it, or a name it doesn't
  // hold, gives nothing.
  EXPECT_FALSE(context->desktop.assets("../CMakeLists.txt"));
  EXPECT_FALSE(context->desktop.assets("package.json"));
  EXPECT_FALSE(context->desktop.icon.empty());
}

TEST_F(DesktopAppTest, ThePagesStorageLivesWithTheLocalApplicationData) {
  auto context = create_app_context(ui_assets());
  ASSERT_TRUE(context) << context.error();
  // Built on the test machine's local_app_data(), with the application id as the folder name; a
  // change of id would move the page's stored data.
  EXPECT_EQ(context->desktop.storage_dir, (local_app_data() / "dev.tirmoss.quorvant" / "WebView").string());
}

}  // namespace
}  // namespace quorvant::app
