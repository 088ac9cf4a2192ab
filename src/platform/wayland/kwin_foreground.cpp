#include "platform/wayland/kwin_foreground.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zestrel::platform::wayland {

namespace {

using nlohmann::json;

constexpr const char* kPath = "/org/zestrel/KWinActiveWindow";
constexpr const char* kInterface = "org.zestrel.KWinActiveWindow";
constexpr const char* kXml = R"(<node><interface name="org.zestrel.KWinActiveWindow">
  <method name="Report"><arg type="s" name="window" direction="in"/></method>
</interface></node>)";
constexpr const char* kPluginName = "zestrel-active-window";
constexpr int kTimeoutMs = 3000;

std::int32_t number(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? std::int32_t(std::lround(it->get<double>())) : 0;
}

GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* params,
               const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, "org.kde.KWin", path, iface, method, params, reply, G_DBUS_CALL_FLAGS_NONE,
                                     kTimeoutMs, nullptr, nullptr);
}

}  // namespace

std::optional<KWinWindow> parse_kwin_report(const std::string& json_text) {
  const json j = json::parse(json_text, nullptr, false);
  if (!j.is_object() || !j.contains("class")) return std::nullopt;
  KWinWindow w;
  if (j["class"].is_string()) w.class_name = j["class"].get<std::string>();
  w.pid = number(j, "pid");
  w.full_screen = j.value("fullScreen", false);
  w.rect = {number(j, "x"), number(j, "y"), std::uint32_t(std::max(0, number(j, "width"))),
            std::uint32_t(std::max(0, number(j, "height")))};
  return w;
}

ForegroundWindow kwin_window_in_monitors(const KWinWindow& window, int own_pid, const std::vector<OutputInfo>& outputs) {
  ForegroundWindow out;
  out.class_name = window.class_name;
  out.own_process = window.pid == own_pid;
  Rect r = window.rect;
  const std::int32_t cx = r.x + std::int32_t(r.width / 2), cy = r.y + std::int32_t(r.height / 2);
  for (const auto& o : outputs) {
    if (cx < o.logical_x || cy < o.logical_y || cx >= o.logical_x + o.logical_width || cy >= o.logical_y + o.logical_height)
      continue;
    const Monitor m = monitors_from_outputs({o}).front();
    if (window.full_screen) {
      r = m.rect();
    } else {
      const double scale = o.logical_width > 0 ? double(m.width) / o.logical_width : 1.0;
      r = {o.logical_x + std::int32_t(std::lround((r.x - o.logical_x) * scale)),
           o.logical_y + std::int32_t(std::lround((r.y - o.logical_y) * scale)),
           std::uint32_t(std::lround(r.width * scale)), std::uint32_t(std::lround(r.height * scale))};
    }
    break;
  }
  out.x = r.x;
  out.y = r.y;
  out.width = std::int32_t(r.width);
  out.height = std::int32_t(r.height);
  return out;
}

std::string kwin_script_text(const std::string& our_bus_name) {
  // KWin 5.27's scripting API: workspace.activeClient and clientActivated; a window's
  // frameGeometry, fullScreen, resourceClass and pid.
  return "var target = " + json(our_bus_name).dump() + ";\n" + R"JS(
function report(w) {
  var text = "{}";
  if (w) {
    var g = w.frameGeometry;
    text = JSON.stringify({ "class": String(w.resourceClass), "pid": w.pid, "fullScreen": !!w.fullScreen,
                            "x": g.x, "y": g.y, "width": g.width, "height": g.height });
  }
  callDBus(target, "/org/zestrel/KWinActiveWindow", "org.zestrel.KWinActiveWindow", "Report", text);
}
var watched = [];
function watch(w) {
  if (!w || watched.indexOf(w) >= 0) return;
  watched.push(w);
  var again = function () { if (workspace.activeClient === w) report(w); };
  w.frameGeometryChanged.connect(again);
  w.fullScreenChanged.connect(again);
}
workspace.clientActivated.connect(function (w) { watch(w); report(w); });
workspace.clientRemoved.connect(function (w) {
  var i = watched.indexOf(w);
  if (i >= 0) watched.splice(i, 1);
});
watch(workspace.activeClient);
report(workspace.activeClient);
)JS";
}

KWinForeground::KWinForeground(GDBusConnection* bus) : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr) {
  if (!bus_) return;
  // Only KWin's answers count: its unique name now.
  GVariant* owner = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", "org.kde.KWin"),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!owner) return;
  const gchar* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  kwin_owner_ = name;
  g_variant_unref(owner);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        static_cast<KWinForeground*>(data)->take_report(sender ? sender : "", text);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  if (!registration_) return;

  // The script goes to a file of our own in the runtime folder, which KWin reads.
  gchar* file = g_build_filename(g_get_user_runtime_dir(), ("zestrel-kwin-" + std::to_string(::getpid()) + ".js").c_str(),
                                 nullptr);
  script_file_ = file;
  g_free(file);
  const std::string text = kwin_script_text(g_dbus_connection_get_unique_name(bus_));
  if (!g_file_set_contents(script_file_.c_str(), text.c_str(), gssize(text.size()), nullptr)) return;

  // A script of the same name left by an earlier run that did not end cleanly goes first.
  if (GVariant* r = call(bus_, "/Scripting", "org.kde.kwin.Scripting", "unloadScript", g_variant_new("(s)", kPluginName),
                         nullptr))
    g_variant_unref(r);
  GVariant* loaded = call(bus_, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          g_variant_new("(ss)", script_file_.c_str(), kPluginName), G_VARIANT_TYPE("(i)"));
  if (!loaded) return;
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  if (id < 0) return;
  // KWin 5.27 puts the script at /Scripting/Script<id>; earlier ones at /<id>.
  for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
    if (GVariant* r = call(bus_, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)) {
      g_variant_unref(r);
      running_ = true;
      break;
    }
  }
}

KWinForeground::~KWinForeground() {
  if (!bus_) return;
  if (running_)
    if (GVariant* r = call(bus_, "/Scripting", "org.kde.kwin.Scripting", "unloadScript", g_variant_new("(s)", kPluginName),
                           nullptr))
      g_variant_unref(r);
  if (!script_file_.empty()) ::unlink(script_file_.c_str());
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void KWinForeground::take_report(const std::string& sender, const std::string& json_text) {
  if (kwin_owner_.empty() || sender != kwin_owner_) return;
  auto window = parse_kwin_report(json_text);
  std::lock_guard lock(mutex_);
  active_ = std::move(window);
}

Result<std::optional<ForegroundWindow>> KWinForeground::foreground_window() {
  std::optional<KWinWindow> active;
  {
    std::lock_guard lock(mutex_);
    active = active_;
  }
  if (!active) return std::optional<ForegroundWindow>();
  auto outputs = WaylandDisplays::outputs();
  return std::optional<ForegroundWindow>(
      kwin_window_in_monitors(*active, int(::getpid()), outputs ? *outputs : std::vector<OutputInfo>{}));
}

Result<std::optional<Rect>> KWinForeground::presenter_slideshow_window() {
  // The script reports the active window alone; a presenter view's slideshow is not known here.
  return std::optional<Rect>();
}

}  // namespace zestrel::platform::wayland
