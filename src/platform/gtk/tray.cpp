/*
 * Shows an indicator whose menu items all report to one callback. The icon is first written to a
 * file, then the menu is filled and attached, and the indicator is made active last. The tray
 * object owns the callback and the per-item data that the menu's signals point to, so it must
 * outlive the menu.
 */
#include "platform/gtk/tray.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <glib.h>
#include <libayatana-appindicator/app-indicator.h>

namespace quorvant::platform::gtk {
namespace {

struct Item {
  std::string id;
  std::function<void(const std::string&)>* on_item;
};

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(AppIndicator* indicator, GtkWidget* menu, std::function<void(const std::string&)> on_item)
      : indicator_(indicator), menu_(menu), on_item_(std::move(on_item)) {}
  ~IndicatorTray() override {
    // Runs before the members are destroyed, so the menu is gone before the Items its signal
    // handlers point to.
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void add(GtkWidget* widget, std::string id) {
    // Each Item has its own allocation: when the vector grows, only the owning pointers move, and
    // the address given to the signal stays valid.
    items_.push_back(std::make_unique<Item>(Item{std::move(id), &on_item_}));
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* item = static_cast<Item*>(data);
                       (*item->on_item)(item->id);
                     }),
                     items_.back().get());
  }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::function<void(const std::string&)> on_item_;
  std::vector<std::unique_ptr<Item>> items_;
};

// AppIndicator takes an icon by name or file path: the application icon goes to a file in the
// user's runtime folder.
std::string icon_file(std::span<const unsigned char> icon) {
  if (icon.empty()) return "application-x-executable";
  // Only the four signature bytes are checked; anything else is named as SVG.
  bool png = icon.size() >= 4 && std::memcmp(icon.data(), "\x89PNG", 4) == 0;
  std::string folder = std::string(g_get_user_runtime_dir()) + "/quorvant";
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::string path = folder + (png ? "/tray-icon.png" : "/tray-icon.svg");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
  // A file that couldn't be opened also leaves the stream failed, so this covers a missing folder
  // too and falls back to a themed icon name.
  if (!out) return "application-x-executable";
  return path;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> create_tray(const TrayOptions& options,
                                                              std::span<const unsigned char> icon,
                                                              std::function<void(const std::string& id)> on_item) {
  std::string icon_name = icon_file(icon);
  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return std::unexpected(std::string("не удалось создать значок в области уведомлений"));
  GtkWidget* menu = gtk_menu_new();
  // A new widget carries a floating reference; sinking it gives the tray a reference of its own,
  // which the destructor drops.
  g_object_ref_sink(menu);
  // The callback moves in before items are added, since they point to the tray's copy.
  auto tray = std::make_unique<IndicatorTray>(indicator, menu, std::move(on_item));
  for (const TrayItem& entry : options.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    tray->add(widget, entry.id);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // A new indicator starts passive, so it appears only now, with its title and menu in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace quorvant::platform::gtk
