// A desktop with no windows that does nothing, for what only needs an application handle (the
// frame-rate monitor's) in tests and in the page server.
#pragma once

#include "platform/desktop.h"

namespace quorvant::testing {

class NullDesktop : public platform::Desktop {
 public:
  bool has_window(std::string_view) const override { return false; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void unminimize(std::string_view) override {}
  void focus(std::string_view) override {}
  void set_title(std::string_view, std::string_view) override {}
  bool is_visible(std::string_view) const override { return false; }
  std::expected<void, std::string> create_tray(const platform::TrayOptions&) override { return {}; }
  void send_event(std::string_view, std::string_view) override {}
  void save_snapshot(std::string_view, std::string, std::move_only_function<void(std::optional<std::string>)>) override {}
  void exit(int) override {}
  void post(std::move_only_function<void()> job) override { job(); }
};

}  // namespace quorvant::testing
