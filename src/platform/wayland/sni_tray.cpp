#include "platform/wayland/sni_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/gtk/gtk_menu.h"

// An indicator that makes no GtkStatusIcon when no StatusNotifierWatcher is there: on Wayland such
// an icon cannot be shown, and GTK only complains about it. The icon appears once a tray host
// starts its watcher.
typedef struct {
  AppIndicator parent;
} ZestrelIndicator;
typedef struct {
  AppIndicatorClass parent_class;
} ZestrelIndicatorClass;
G_DEFINE_TYPE(ZestrelIndicator, zestrel_indicator, APP_INDICATOR_TYPE)
static void zestrel_indicator_class_init(ZestrelIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = nullptr;
  APP_INDICATOR_CLASS(klass)->unfallback = nullptr;
}
static void zestrel_indicator_init(ZestrelIndicator*) {}

namespace zestrel::platform::wayland {

namespace {

void install_menu(SniTray::Entry& e, const Menu& menu) {
  GtkWidget* first = nullptr;
  GtkWidget* old = e.menu;
  e.menu = gtk::build_menu(
      menu,
      [entry = &e](const std::string& item) {
        if (entry->handlers.on_menu) entry->handlers.on_menu(entry->id, item);
      },
      &first);
  g_object_ref_sink(e.menu);
  auto* indicator = APP_INDICATOR(e.indicator);
  // The indicator looks for the middle button's item in each menu it is given and complains when
  // it is not there: the old item goes first, the new one after its menu.
  app_indicator_set_secondary_activate_target(indicator, nullptr);
  app_indicator_set_menu(indicator, GTK_MENU(e.menu));
  if (first) app_indicator_set_secondary_activate_target(indicator, first);
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
}

// FNV-1a: names each distinct image, so the tray host reloads a changed icon.
std::string image_name(const std::vector<std::uint8_t>& png) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : png) h = (h ^ b) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "zestrel-tray-%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace

SniTray::~SniTray() {
  for (auto& [_, e] : entries_) {
    if (e.menu) g_object_unref(e.menu);
    if (e.indicator) g_object_unref(e.indicator);
  }
}

Status SniTray::remove(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  Entry& e = it->second;
  // A passive item leaves the tray host's list at once; dropping the last reference takes the
  // item off the session bus.
  if (e.indicator) app_indicator_set_status(APP_INDICATOR(e.indicator), APP_INDICATOR_STATUS_PASSIVE);
  if (e.menu) g_object_unref(e.menu);
  if (e.indicator) g_object_unref(e.indicator);
  entries_.erase(it);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return {};
}

std::filesystem::path SniTray::icon_folder() const {
  return std::filesystem::path(g_get_user_runtime_dir()) / (backend_.identity.id + "-tray");
}

Result<std::string> SniTray::write_icon(const std::vector<std::uint8_t>& png) {
  std::error_code ec;
  const auto folder = icon_folder();
  std::filesystem::create_directories(folder, ec);
  if (ec) return failed("cannot make the icon folder " + folder.string() + ": " + ec.message());
  const std::string name = image_name(png);
  const auto path = folder / (name + ".png");
  if (!std::filesystem::exists(path)) {
    const auto part = folder / (name + ".part");
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    out.close();
    if (!out) return failed("cannot write the icon " + part.string());
    std::filesystem::rename(part, path, ec);
    if (ec) return failed("cannot write the icon " + path.string() + ": " + ec.message());
  }
  return name;
}

Status SniTray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  gtk::main_thread_only(backend_, "tray.create");
  if (entries_.count(spec.id)) return failed("a tray icon " + spec.id + " exists");
  auto icon = write_icon(spec.png);
  if (!icon) return icon.error();
  const std::string indicator_id = backend_.identity.id.empty() ? spec.id : backend_.identity.id + "." + spec.id;
  auto* indicator = APP_INDICATOR(g_object_new(zestrel_indicator_get_type(), "id", indicator_id.c_str(), "category",
                                              "ApplicationStatus", "icon-name", icon->c_str(), "icon-theme-path",
                                              icon_folder().c_str(), nullptr));
  if (!indicator) return failed("cannot create the status notifier item");
  Entry& e = entries_[spec.id];
  e.id = spec.id;
  e.indicator = G_OBJECT(indicator);
  e.handlers = std::move(handlers);
  e.tooltip = spec.tooltip;
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_icon_full(indicator, icon->c_str(), spec.tooltip.c_str());
  install_menu(e, spec.menu);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

bool SniTray::exists(const std::string& id) const {
  gtk::main_thread_only(backend_, "tray.exists");
  return entries_.count(id) > 0;
}

Status SniTray::set_image(const std::string& id, const std::vector<std::uint8_t>& png) {
  gtk::main_thread_only(backend_, "tray.set_image");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  auto icon = write_icon(png);
  if (!icon) return icon.error();
  app_indicator_set_icon_full(APP_INDICATOR(it->second.indicator), icon->c_str(), it->second.tooltip.c_str());
  return {};
}

Status SniTray::set_tooltip(const std::string& id, const std::string& tooltip) {
  gtk::main_thread_only(backend_, "tray.set_tooltip");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  it->second.tooltip = tooltip;
  auto* indicator = APP_INDICATOR(it->second.indicator);
  app_indicator_set_title(indicator, tooltip.c_str());
  if (const char* icon = app_indicator_get_icon(indicator)) {
    const std::string name = icon;
    app_indicator_set_icon_full(indicator, name.c_str(), tooltip.c_str());
  }
  return {};
}

Status SniTray::set_menu(const std::string& id, const Menu& menu) {
  gtk::main_thread_only(backend_, "tray.set_menu");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  install_menu(it->second, menu);
  return {};
}

}  // namespace zestrel::platform::wayland
