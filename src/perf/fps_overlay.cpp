/*
 * Hands window calls to the desktop's main thread and brings results back through captured locals,
 * so a job must have finished when run_on_main returns. Showing runs through window creation, then
 * styles and visibility, and only then updates the shared overlay_visible flag and sends the
 * event; an error on the way leaves the flag unchanged and sends nothing. Placement is separate:
 * one job reads the monitor, plain arithmetic finds the rectangle, and a second job applies it.
 */
#include "perf/fps_overlay.h"

#include <cmath>
#include <limits>

#include "perf/fps.h"
#include "perf/fps_capture.h"
#include "perf/fps_state.h"
#include "core/json.h"
#include "core/try.h"
#include "shell/events.h"

namespace quorvant::perf {
namespace {

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined; 240.7 gives 240.
std::uint32_t clamp_size(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Negative coordinates are kept, so -10.9 becomes -10.
std::int32_t clamp_position(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(v));
}

// Creates the window unless it exists; the framework's error.
std::expected<void, std::string> ensure_window(platform::Desktop& app) {
  std::expected<void, std::string> created;
  app.run_on_main([&] {
    // The test and the creation share one job, so no other caller's job can slip in between and
    // create a second window.
    if (!app.has_window(OVERLAY_LABEL)) created = app.create_window(overlay_window_options());
  });
  return created;
}

// Steps that run on every show and hide: the styles, then the show or hide itself.
std::expected<void, std::string> apply(platform::Desktop& app, bool show) {
  std::expected<void, std::string> done;
  app.run_on_main([&] {
    auto style = app.window_ex_style(OVERLAY_LABEL);
    if (!style) {
      done = std::unexpected(style.error());
      return;
    }
    app.set_ignore_cursor_events(OVERLAY_LABEL, true);
    // OR-ed into the style read above, so the bits found there are kept.
    app.set_window_ex_style(OVERLAY_LABEL, *style | OVERLAY_EX_STYLES);
    // Layered alpha only applies to windows with the layered bit; 255 is fully opaque.
    if (*style & platform::WS_EX_LAYERED) app.set_layered_alpha(OVERLAY_LABEL, 255);
    if (show) {
      app.show_no_activate(OVERLAY_LABEL);
    } else {
      app.hide(OVERLAY_LABEL);
    }
  });
  return done;
}

}  // namespace

platform::WindowOptions overlay_window_options() {
  platform::WindowOptions o;
  o.label = OVERLAY_LABEL;
  o.page = "index.html#overlay";
  o.title = "Quorvant FPS";
  o.width = 240;
  o.height = 200;
  o.decorations = false;
  o.transparent = true;
  o.shadow = false;
  o.resizable = false;
  o.always_on_top = true;
  o.focused = false;
  o.visible = false;
  return o;
}

// For a 2560 × 1440 monitor at 0,0 with scale 1.5, a 240 × 200 page in "br" becomes 360 × 300 with
// a margin of 18: x = 2560 - 360 - 18 = 2182 and y = 1440 - 300 - 72 = 1068. An empty corner keeps
// the top left.
OverlayPlacement overlay_placement(const platform::MonitorInfo& m, double width, double height, std::string_view corner) {
  const double s = m.scale;
  const double w = std::ceil(width * s);
  const double h = std::ceil(height * s);
  const double margin = 12 * s;
  double x = m.x + margin;
  double y = m.y + margin;
  if (!corner.empty() && corner.back() == 'r') x = m.x + static_cast<double>(m.width) - w - margin;
  if (!corner.empty() && corner.front() == 'b') y = m.y + static_cast<double>(m.height) - h - 4 * margin;
  return {clamp_size(w), clamp_size(h), clamp_position(x), clamp_position(y)};
}

std::expected<void, std::string> toggle_overlay_window(bool show) {
  platform::Desktop* app = fps_app();
  if (!app) return std::unexpected(std::string("программа ещё не готова"));
  if (!show) {
    bool exists = false;
    app->run_on_main([&] { exists = app->has_window(OVERLAY_LABEL); });
    // Leaves before the flag and the event: with no window there is no change to announce.
    if (!exists) return {};
  } else {
    if (!fps_state().running.load()) start_presentmon();
    TRY(ensure_window(*app));
  }
  TRY(apply(*app, show));
  fps_state().overlay_visible.exchange(show);
  (void)shell::emit_event("fps-overlay", Json(show));
  return {};
}

std::expected<void, std::string> place_overlay_window(double width, double height) {
  platform::Desktop* app = fps_app();
  if (!app) return {};
  bool exists = false;
  std::expected<std::optional<platform::MonitorInfo>, std::string> monitor = std::nullopt;
  app->run_on_main([&] {
    exists = app->has_window(OVERLAY_LABEL);
    if (exists) monitor = app->primary_monitor(OVERLAY_LABEL);
  });
  // Tested before the monitor result, which still holds its initial empty value when the window is
  // absent.
  if (!exists) return {};
  const std::optional<platform::MonitorInfo> primary = TRY(std::move(monitor));
  if (!primary) return std::unexpected(std::string("нет монитора"));
  OverlayPlacement p = overlay_placement(*primary, width, height, load_fps_config().corner);
  app->run_on_main([&] {
    app->set_physical_size(OVERLAY_LABEL, p.width, p.height);
    app->set_physical_position(OVERLAY_LABEL, p.x, p.y);
  });
  return {};
}

}  // namespace quorvant::perf
