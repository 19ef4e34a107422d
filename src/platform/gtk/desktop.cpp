// The desktop on GTK 3 and WebKitGTK: one GtkWindow with a WebKitWebView per window label, pages
// served from the asset table under the "quorvant" URI scheme, the bridge as a script message
// channel with replies, and a FIFO queue that brings jobs from any thread onto the main loop.
#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/try.h"
#include "platform/desktop.h"
#include "platform/desktop_module.h"
#include "platform/gtk/foreground.h"
#include "platform/gtk/hotkey_x11.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/tray.h"

namespace quorvant::platform {
namespace {

// Runs one desktop session in a single call: run() builds the WebKit context, opens the configured
// windows, lets on_ready finish the setup, stays in the GTK main loop and returns the exit code.
// Pages call in through on_message, which passes an invoke to the DesktopEvents object with a
// callback for the reply; send_event goes the other way. Window state sits in windows_ by label,
// and the window signals find it through a WindowSlot. That state has no lock and belongs to the
// main thread; other threads enter through post or run_on_main, whose MainQueue is locked.
constexpr const char* SCHEME = "quorvant";
constexpr const char* ORIGIN = "quorvant://app/";

// Jobs for the main loop, run in the order they were posted. Shared with the idle callback so
// that a job posted while the desktop goes away finds its queue still alive.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> jobs;
  // True from the moment an idle source is added until drain takes the jobs, so a burst of posts
  // shares one source.
  bool scheduled = false;
  // Set once by the desktop's destructor; from then on post drops its job without running it.
  bool closed = false;

  // Callable from any thread. `self` must be the shared pointer that owns this queue, since the
  // idle source keeps a copy of it.
  void post(std::move_only_function<void()> job, const std::shared_ptr<MainQueue>& self) {
    std::lock_guard lock(mutex);
    if (closed) return;
    jobs.push_back(std::move(job));
    if (scheduled) return;
    scheduled = true;
    // The source's own reference to the queue, on the heap because GLib carries only a raw
    // pointer. The destroy callback below deletes it when the source is removed, whether or not
    // drain ran.
    auto* keep = new std::shared_ptr<MainQueue>(self);
    // Default priority puts the jobs level with ordinary events; the usual idle priority would
    // hold them back until the loop had nothing else to do.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                    [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }

  // Runs on the main loop and empties the queue in one go. The jobs run without the lock, so a job
  // may itself post.
  static gboolean drain(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::move_only_function<void()>> now;
    {
      std::lock_guard lock(queue.mutex);
      now.swap(queue.jobs);
      // Cleared under the same lock as the swap: a job posted from here on finds false and adds a
      // new source, so it cannot be left waiting in the queue.
      queue.scheduled = false;
    }
    for (auto& job : now) job();
    return G_SOURCE_REMOVE;
  }
};

// What the desktop knows of one window. The entry lives in windows_ from create_window until
// on_destroy or the end of run() removes it; the widgets themselves belong to GTK.
struct PageWindow {
  std::string label;
  std::uint32_t ex_style = 0;  // the extended styles in Windows terms, as last set
  bool ignore_cursor = false;   // with WS_EX_TRANSPARENT: an empty input shape
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last button press on the page, which a drag started by the page continues.
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

class GtkDesktop;

// The user data of a window's signal handlers. It holds the label and not a PageWindow pointer, so
// a signal that comes after the entry was erased finds nothing instead of a dangling pointer.
struct WindowSlot {
  GtkDesktop* desktop;
  std::string label;
};

// `config` and `events` are kept by reference and must outlive the object. Apart from post,
// run_on_main and what they use, methods touch GTK or unlocked fields and are to be called on the
// main thread.
class GtkDesktop final : public Desktop {
 public:
  GtkDesktop(const DesktopConfig& config, DesktopEvents& events) : config_(config), events_(events) {}

  // Closes the queue under its lock, so a post from another thread lands either before, and is
  // dropped here, or after, and is refused. Dropping a job of run_on_main wakes the thread waiting
  // for it.
  ~GtkDesktop() override {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->jobs.clear();
  }

  int run() {
    // Set before anything else can call back: run_on_main compares with it, and a main thread it
    // failed to recognise would post a job and then wait for itself.
    main_thread_ = std::this_thread::get_id();
    set_default_icon();
    // Without a storage folder the context uses WebKit's default places; with one, "/data" and
    // "/cache" below it keep the pages' data apart.
    if (config_.storage_dir.empty()) {
      context_ = webkit_web_context_new();
    } else {
      std::string data = config_.storage_dir + "/data";
      std::string cache = config_.storage_dir + "/cache";
      WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(storage);
      g_object_unref(storage);
    }
    set_page_languages();
    // The scheme has to be registered before the first window exists, because create_window starts
    // loading a page of it at once.
    webkit_web_context_register_uri_scheme(context_, SCHEME, &GtkDesktop::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marks the scheme as a secure origin, so that pages get the web features browsers reserve for
    // secure contexts; the next call lets requests to it take part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
    // A window that cannot be made is passed over: with a label listed twice, the first window
    // stays and the second entry has no effect.
    for (const WindowOptions& options : config_.windows) (void)create_window(options);
    // The windows already exist when on_ready runs, so it can address them by label. Its error is
    // printed and becomes exit code 101, and the main loop is not entered.
    if (auto ready = events_.on_ready(*this); !ready) {
      g_printerr("Failed to setup app: %s\n", ready.error().c_str());
      return 101;
    }
    watch_end_requests();
    // on_ready may already have called exit(), which had no loop to quit then; entering one now
    // would leave nothing to end it.
    if (!exiting_) gtk_main();
    drop_end_watches();
    tray_.reset();
    // The widgets are copied out first because the map is emptied before they are destroyed;
    // on_destroy then finds no entry and returns without calling exit().
    std::vector<GtkWidget*> remaining;
    for (auto& [label, window] : windows_) remaining.push_back(window.window);
    windows_.clear();  // so that their destruction no longer counts as closing
    for (GtkWidget* widget : remaining) gtk_widget_destroy(widget);
    g_object_unref(context_);
    return code_;
  }

  bool has_window(std::string_view label) const override { return find(label) != nullptr; }

  void show(std::string_view label) override {
    if (auto* w = find(label)) gtk_widget_show(w->window);
  }
  void hide(std::string_view label) override {
    if (auto* w = find(label)) gtk_widget_hide(w->window);
  }
  void unminimize(std::string_view label) override {
    if (auto* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  }
  void focus(std::string_view label) override {
    if (auto* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
  }
  void set_title(std::string_view label, std::string_view title) override {
    if (auto* w = find(label)) gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
  }
  bool is_visible(std::string_view label) const override {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->window);
  }

  std::expected<void, std::string> create_tray(const TrayOptions& options) override {
    auto on_menu = [this](const std::string& id) { events_.on_tray_menu(*this, id); };
    tray_ = TRY(gtk::create_tray(options, config_.icon, on_menu));
    return {};
  }

  void send_event(std::string_view name, std::string_view payload_json) override {
    // The event is turned into script text once and evaluated in each open window. No callback is
    // given, so a page's result or script error goes unnoticed here.
    std::string script = gtk::event_script(name, payload_json);
    for (auto& [label, window] : windows_)
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // `done` is called once, with nothing on success or with the error's text. For an unknown label
  // that happens before this method returns; otherwise later, from the main loop.
  void save_snapshot(std::string_view label, std::string path,
                     std::move_only_function<void(std::optional<std::string>)> done) override {
    auto* w = find(label);
    if (!w) return done("no window " + std::string(label));
    struct Pending {
      std::string path;
      std::move_only_function<void(std::optional<std::string>)> done;
    };
    // The snapshot finishes after this call has returned, so the path and the callback move to the
    // heap; the completion below takes them back into a unique_ptr, which frees them on each way
    // out.
    auto* pending = new Pending{std::move(path), std::move(done)};
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            // Copied into a string before g_clear_error frees the text it came from.
            std::string message = error ? error->message : "snapshot failed";
            g_clear_error(&error);
            return p->done(message);
          }
          cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) return p->done(std::string(cairo_status_to_string(status)));
          p->done(std::nullopt);
        },
        pending);
  }

  // The first call decides the exit code; later ones return at once, including one made from
  // within on_exit or by a window destroyed meanwhile.
  void exit(int code) override {
    if (exiting_) return;
    exiting_ = true;
    code_ = code;
    drop_end_watches();  // whatever started the exit, a request to end during it ends at once
    events_.on_exit(*this);
    // Called outside the main loop, for example from on_ready, there is nothing to quit; run()
    // sees exiting_ instead.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post(std::move_only_function<void()> job) override { queue_->post(std::move(job), queue_); }
  std::uint32_t foreground_process_id() const override { return gtk::x11_foreground_process_id(); }
  std::unique_ptr<HotkeyQueue> create_hotkey_queue() override { return gtk::create_x11_hotkey_queue(); }

  // Returns after the job has run, or after the closing queue dropped it. On the main thread the
  // job runs directly, ahead of jobs already queued, since waiting there would block the loop that
  // has to run it.
  void run_on_main(std::move_only_function<void()> job) override {
    if (std::this_thread::get_id() == main_thread_) return job();
    // A job the closing queue drops breaks its promise, so the wait ends either way.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([job = std::move(job), done]() mutable {
      job();
      done->set_value();
    });
    // Leaves the job as the promise's only owner. With a reference kept here, a dropped job would
    // not break the promise and get() would wait forever.
    done.reset();
    try {
      ran.get();
    } catch (const std::future_error&) {
    }
  }

  std::expected<std::uint32_t, std::string> window_ex_style(std::string_view label) override {
    auto* w = find(label);
    // Hidden windows pass this test too, because create_window realizes them without showing them.
    if (!w || !gtk_widget_get_realized(w->window)) return std::unexpected("нет окна " + std::string(label));
    return w->ex_style;
  }

  // Translates the style bits that have a GTK counterpart into window hints, and stores the whole
  // value, so window_ex_style gives back also the bits that changed nothing here.
  void set_window_ex_style(std::string_view label, std::uint32_t style) override {
    auto* w = find(label);
    if (!w) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    bool no_activate = style & WS_EX_NOACTIVATE;
    gtk_window_set_accept_focus(window, !no_activate);
    gtk_window_set_focus_on_map(window, !no_activate);
    bool tool = style & WS_EX_TOOLWINDOW;
    gtk_window_set_skip_taskbar_hint(window, tool);
    gtk_window_set_skip_pager_hint(window, tool);
    gtk_window_set_keep_above(window, (style & WS_EX_TOPMOST) != 0);
    // Stored before apply_input_shape, which reads WS_EX_TRANSPARENT from it.
    w->ex_style = style;
    apply_input_shape(*w);
  }

  void set_layered_alpha(std::string_view label, std::uint8_t alpha) override {
    // Maps 0–255 onto GTK's 0.0–1.0: 255 gives 1.0, 51 gives 0.2.
    if (auto* w = find(label)) gtk_widget_set_opacity(w->window, alpha / 255.0);
  }

  void set_ignore_cursor_events(std::string_view label, bool ignore) override {
    auto* w = find(label);
    if (!w) return;
    w->ignore_cursor = ignore;
    apply_input_shape(*w);
  }

  void show_no_activate(std::string_view label) override {
    auto* w = find(label);
    if (!w) return;
    // Keeps the window manager from giving the window the focus as it appears, so it must come
    // before the show. The setting stays in force for later shows.
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
    gtk_widget_show(w->window);
    gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
  }

  // Three outcomes: an error for an unknown label, an empty optional when the display has no
  // monitor, else the monitor's data in physical pixels.
  std::expected<std::optional<MonitorInfo>, std::string> primary_monitor(std::string_view label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("нет окна " + std::string(label));
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor; the first one stands in then.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<MonitorInfo>();
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK measures in logical pixels, so position and size are multiplied by the scale: 1920 x
    // 1080 at scale 2 is reported as 3840 x 2160.
    return std::optional<MonitorInfo>(MonitorInfo{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                                                  static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)});
  }

  void set_physical_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    auto* w = find(label);
    if (!w) return;
    int scale = gtk_widget_get_scale_factor(w->window);
    // Physical pixels become logical ones, rounded down: 801 at scale 2 gives 400. The cap of
    // 1048576 keeps any 32-bit input within int after the cast.
    int lw = static_cast<int>(std::min<std::uint32_t>(width / scale, 1 << 20));
    int lh = static_cast<int>(std::min<std::uint32_t>(height / scale, 1 << 20));
    gtk_widget_set_size_request(w->window, lw, lh);
    // The size request accepts 0, but gtk_window_resize needs at least 1 in each direction.
    gtk_window_resize(GTK_WINDOW(w->window), std::max(lw, 1), std::max(lh, 1));
  }

  void set_physical_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    auto* w = find(label);
    if (!w) return;
    int scale = gtk_widget_get_scale_factor(w->window);
    // The division rounds toward zero, also left of or above the origin: -101 at scale 2 becomes
    // -50.
    gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
  }

 private:
  // The system's requests to end (here SIGTERM, SIGHUP and SIGINT; on Windows the console's
  // close, log-off and shut-down messages) take the ordinary exit, so that the exit steps hand
  // fans and clocks back. The first request removes the handlers before the exit starts: a second
  // one during the exit ends the process at once.
  void watch_end_requests() {
    // GLib delivers these signals as main loop sources and not inside a signal handler, so
    // on_end_request may use GLib and the desktop's state freely.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) end_sources_.push_back(g_unix_signal_add(signal, &on_end_request, this));
  }

  // Removes the watches but `keep` (the one being dispatched, removed by its return value).
  void drop_end_watches(guint keep = 0) {
    for (guint id : end_sources_)
      if (id != keep) g_source_remove(id);
    end_sources_.clear();
  }

  static gboolean on_end_request(gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    self->drop_end_watches(g_source_get_id(g_main_current_source()));
    // The exit runs once this source is gone and the signals have their default action again.
    g_idle_add(
        [](gpointer d) -> gboolean {
          static_cast<GtkDesktop*>(d)->exit(0);
          return G_SOURCE_REMOVE;
        },
        self);
    return G_SOURCE_REMOVE;
  }

  // The pointer stays valid while the window's entry exists, since a std::map does not move its
  // elements when others come or go. The const_cast lets const methods share this lookup.
  PageWindow* find(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : const_cast<PageWindow*>(&it->second);
  }

  // The pages' navigator.language follows the process locale; the C locale gives "C", which is
  // no language tag at all (Intl refuses it), so the product's own language stands in.
  void set_page_languages() {
    const gchar* const* names = g_get_language_names();
    std::string_view first = names && names[0] ? names[0] : "C";
    // "de_DE.UTF-8" returns here and WebKit keeps its own choice; "C", "C.UTF-8" and "POSIX" go on
    // to the fallback.
    if (first != "C" && !first.starts_with("C.") && first != "POSIX") return;
    const gchar* const fallback[] = {"ru-RU", nullptr};
    webkit_web_context_set_preferred_languages(context_, fallback);
  }

  void set_default_icon() {
    if (config_.icon.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config_.icon.data(), config_.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf and GTK takes its own reference, so releasing the loader below
      // leaves the icon in place.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // An empty input region lets every click through to what is below; none restores the default.
  static void apply_input_shape(const PageWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    // An unrealized window has no GdkWindow to shape. The wish is kept in the entry, and on_map
    // applies it later.
    if (!gdk) return;
    // Either source alone makes the window click-through, so clicks return only when both
    // ignore_cursor and WS_EX_TRANSPARENT are off.
    if (w.ignore_cursor || (w.ex_style & WS_EX_TRANSPARENT)) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }

 public:
  // Builds the window, wires its signals and starts loading its page. A label already in use is
  // refused before anything is changed.
  std::expected<void, std::string> create_window(const WindowOptions& options) override {
    if (find(options.label)) return std::unexpected("окно " + options.label + " уже есть");
    PageWindow& w = windows_[options.label];
    w.label = options.label;
    // Slots are allocated one by one and kept until the desktop goes, so the raw pointer given to
    // the signals survives both growth of the vector and the window's end.
    slots_.push_back(std::make_unique<WindowSlot>(WindowSlot{this, options.label}));
    WindowSlot* slot = slots_.back().get();

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!options.decorations) {
      if (options.shadow) {
        // An empty title bar: no native decorations, but the frame keeps its shadow and edges.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(empty, -1, 0);
        gtk_window_set_titlebar(GTK_WINDOW(w.window), empty);
      } else {
        gtk_window_set_decorated(GTK_WINDOW(w.window), FALSE);
      }
    }
    if (options.transparent) {
      // The visual has to be chosen before the window is realized. Where the screen offers none
      // with alpha, the window keeps its ordinary one.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window)))
        gtk_widget_set_visual(w.window, visual);
      gtk_widget_set_app_paintable(w.window, TRUE);
    }
    g_signal_connect(w.window, "delete-event", G_CALLBACK(&GtkDesktop::on_delete), slot);
    g_signal_connect(w.window, "destroy", G_CALLBACK(&GtkDesktop::on_destroy), slot);
    g_signal_connect(w.window, "map-event", G_CALLBACK(&GtkDesktop::on_map), slot);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so the bridge is there before the page's own scripts run; the
    // configured page scripts come at document end, when the document's elements exist.
    add_script(content, gtk::BRIDGE_SCRIPT, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (!config_.page_scripts.empty()) {
      add_script(content, gtk::TEST_CHANNEL_SCRIPT, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
      for (const std::string& script : config_.page_scripts)
        add_script(content, script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    }
    // Connected before the channel is registered, so no message can arrive without a handler. The
    // detail after "::" must equal the registered channel name, or the signal does not reach
    // on_message.
    g_signal_connect(content, "script-message-with-reply-received::quorvant", G_CALLBACK(&GtkDesktop::on_message),
                     slot);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, gtk::BRIDGE_CHANNEL, nullptr);

    // The context and the content manager can be set only while the view is constructed, hence
    // g_object_new with properties.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                          content, nullptr));
    g_object_unref(content);
    if (!config_.page_scripts.empty()) {
      // Test pages: what the page logs shows in the test's output.
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(w.view), TRUE);
    }
    if (options.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w.view, &clear);
    }
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(&GtkDesktop::on_button_press), slot);
    // Connected before the load below, so the window's first navigation is checked as well. The
    // handler needs no state and gets no slot.
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&GtkDesktop::on_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    webkit_web_view_load_uri(w.view, (std::string(ORIGIN) + options.page).c_str());
    gtk_window_set_resizable(GTK_WINDOW(w.window), options.resizable);
    if (options.always_on_top) {
      gtk_window_set_keep_above(GTK_WINDOW(w.window), TRUE);
      w.ex_style |= WS_EX_TOPMOST;
    }
    if (options.transparent) w.ex_style |= WS_EX_LAYERED;
    if (!options.focused) {
      gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
      gtk_widget_set_can_focus(GTK_WIDGET(w.view), FALSE);
    }
    if (options.visible) {
      gtk_widget_show_all(w.window);
    } else {
      // A hidden window still needs its view marked visible, or a later show() would bring up an
      // empty frame. Realizing it creates the GdkWindow that window_ex_style and apply_input_shape
      // depend on.
      gtk_widget_show(GTK_WIDGET(w.view));
      gtk_widget_realize(w.window);
    }
    return {};
  }

 private:
  // Only the top frame gets the script, so a nested frame has no bridge of its own. The manager
  // keeps its own reference, which allows the unref here.
  static void add_script(WebKitUserContentManager* content, const char* source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // Pages: assets of the table, each with the content security policy; nothing else exists.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/')) path.remove_prefix(1);
    // The request for the bare origin has the path "/", which is empty after the slashes are
    // stripped and stands for the start page.
    if (path.empty()) path = "index.html";
    std::optional<PageAsset> asset = self->config_.assets ? self->config_.assets(path) : std::nullopt;
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s", static_cast<int>(path.size()),
                                  path.data());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads the asset's bytes in place, without a copy and without a function to free
    // them: they must stay valid until WebKit has read the stream, which can be after this method
    // returns.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!self->config_.content_security_policy.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", self->config_.content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The page never leaves the asset table: links elsewhere go through the program's commands.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Requests for a new window are refused whatever their address. TRUE tells WebKit that the
    // decision is made; FALSE at the end leaves it to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !g_str_has_prefix(uri, ORIGIN)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // Only records the press for a later "startDragging"; FALSE passes it on, so the page still gets
  // its click.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    if (auto* w = slot->desktop->find(slot->label)) {
      w->button = event->button;
      w->root_x = static_cast<gint>(event->x_root);
      w->root_y = static_cast<gint>(event->y_root);
      w->time = event->time;
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    // TRUE stops GTK from destroying the window, so an on_close_requested that returns true keeps
    // it open. Otherwise the destruction goes on and leads to on_destroy.
    return slot->desktop->events_.on_close_requested(*slot->desktop, slot->label) ? TRUE : FALSE;
  }

  // A window manager learns a client's input shape only from changes made once it manages the
  // window, and a frame that keeps its own would catch the clicks: the shape is set again on map.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    if (auto* w = slot->desktop->find(slot->label)) apply_input_shape(*w);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    GtkDesktop* self = slot->desktop;
    auto it = self->windows_.find(slot->label);
    if (it == self->windows_.end()) return;
    // The entry goes while the widget is being destroyed, so that no later lookup by label hands
    // out its pointers.
    self->windows_.erase(it);
    if (self->windows_.empty()) self->exit(0);  // the last window closed
  }

  // One message of the page: ["invoke", name, argsText], ["window", op, arg] or ["test", text].
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    GtkDesktop* self = slot->desktop;
    // As bytes with their length: a NUL in the page's text ends nothing.
    GBytes* raw = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* bytes = raw ? static_cast<const char*>(g_bytes_get_data(raw, &size)) : nullptr;
    auto message = core::parse_json_strict(std::string_view(bytes ? bytes : "", bytes ? size : 0), "message");
    if (raw) g_bytes_unref(raw);
    // The reply and the script context are kept past this handler because on_invoke may answer
    // later. `answer` releases both, so it must be called exactly once for each message.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto answer = [reply, js](bool ok, std::string text) {
      std::string body = gtk::reply_text(ok, text);
      JSCValue* result = jsc_value_new_string(js, body.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (!message || !message->is_array() || message->empty() || !(*message)[0].is_string()) {
      answer(false, "bad bridge message");
      return TRUE;
    }
    const std::string kind = (*message)[0].get<std::string>();
    // The arguments arrive as JSON text within the message and are passed on unparsed; the count
    // must be exactly three.
    if (kind == "invoke" && message->size() == 3 && (*message)[1].is_string() && (*message)[2].is_string()) {
      self->events_.on_invoke(*self, (*message)[1].get<std::string>(), (*message)[2].get<std::string>(),
                              std::move(answer));
      return TRUE;
    }
    // The third element may be of any JSON type, since window_op checks it where it uses it. An
    // unknown operation does nothing and still gets the "null" reply.
    if (kind == "window" && message->size() == 3 && (*message)[1].is_string()) {
      self->window_op(slot->label, (*message)[1].get<std::string>(), (*message)[2]);
      answer(true, "null");
      return TRUE;
    }
    // Accepted under the same condition that makes create_window install the test channel script;
    // with no page scripts configured, a "test" message is answered as a bad one.
    if (kind == "test" && !self->config_.page_scripts.empty() && message->size() == 2 && (*message)[1].is_string()) {
      self->events_.on_test_report(*self, (*message)[1].get<std::string>());
      answer(true, "null");
      return TRUE;
    }
    answer(false, "bad bridge message");
    return TRUE;
  }

  // The page's own window operations, for its title bar.
  void window_op(const std::string& label, const std::string& op, const Json& arg) {
    PageWindow* w = find(label);
    if (!w) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    if (op == "close") {
      gtk_window_close(window);
    } else if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "toggleMaximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (op == "startDragging") {
      // The window manager takes over the drag from the recorded press, whose button, position and
      // time it needs. Button 0 means no press has been seen yet, so there is nothing to continue.
      if (w->button != 0) gtk_window_begin_move_drag(window, static_cast<gint>(w->button), w->root_x, w->root_y, w->time);
    } else if (op == "setTheme") {
      // Anything but the string "dark" selects the light variant. The setting belongs to the whole
      // process, so it reaches all its windows.
      gboolean dark = arg.is_string() && arg.get<std::string>() == "dark";
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }
  }

  const DesktopConfig& config_;
  DesktopEvents& events_;
  // Shared with the pending idle source, which may outlive the desktop.
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  WebKitWebContext* context_ = nullptr;
  // Being a map matters: create_window and find hand out references and pointers to its elements,
  // which must survive the insertion of other windows.
  std::map<std::string, PageWindow, std::less<>> windows_;
  std::vector<std::unique_ptr<WindowSlot>> slots_;
  std::unique_ptr<gtk::Tray> tray_;
  std::thread::id main_thread_;
  bool exiting_ = false;
  int code_ = 0;
  std::vector<guint> end_sources_;  // the end-request watches while they are installed
};

}  // namespace

std::expected<int, std::string> run_desktop(const DesktopConfig& config, DesktopEvents& events) {
  // Set before GTK starts, because GDK takes the window class that desktops use to group windows
  // from the program name.
  g_set_prgname(config.app_id.c_str());
  g_set_application_name(config.app_name.c_str());
  // The checking form returns false when there is no display, where gtk_init would end the
  // process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  GtkDesktop desktop(config, events);
  return desktop.run();
}

}  // namespace quorvant::platform

// The module's one export, found by the loader with dlsym.
extern "C" __attribute__((visibility("default"))) void quorvant_desktop_run(
    const quorvant::platform::DesktopConfig& config, quorvant::platform::DesktopEvents& events,
    std::expected<int, std::string>& result) {
  // dlsym gives the loader an untyped address, so the compiler cannot compare the two sides there;
  // this stops the build when the signature and DesktopModuleEntry drift apart.
  static_assert(std::is_same_v<decltype(&quorvant_desktop_run), quorvant::platform::DesktopModuleEntry>);
  result = quorvant::platform::run_desktop(config, events);
}
