// zestrel_probe: the real program with a control channel for end-to-end tests, built only for the
// tests. It runs exactly what zestrel runs and, once start-up has succeeded, reads JSON requests
// line by line from standard input and writes one JSON answer line per request to standard output:
//
//   {"id":1,"op":"eval","label":"pairing","js":"return document.title"}
//        runs the body as an async function in that window's page: {"id":1,"ok":true,"value":...}
//   {"id":2,"op":"emit_to","label":"overlay","event":"zestrel://x","payload":null}   host → one page
//   {"id":3,"op":"emit_all","event":"zestrel://x","payload":{...}}                   host → all pages
//   {"id":4,"op":"host","name":"present_pairing_quietly"}   (also show_pairing_window,
//        minimize_pairing_window, request_pairing_attention)
//   {"id":5,"op":"status"}   the StatusState fields
//   {"id":7,"op":"init_script","label":"overlay","js":"..."}   adds a script that runs at the start of
//        every later load of that page, then reloads it (measuring hooks for the benchmark)
//   {"id":8,"op":"rendering","label":"overlay"}   how WebKit draws that window's page:
//        {"setting":"auto","path":"direct"|"composited","decided":bool,"check":{"drawn":..,"cleared":..}|null}
//   {"id":9,"op":"webkit_setting","label":"overlay","name":"enable-2d-canvas-acceleration","value":false}
//        sets a boolean or integer property of that window's WebKit settings, or with a name
//        "feature:<identifier>" a WebKit feature flag (benchmark variants)
//   {"id":10,"op":"surface","label":"overlay"}   what kind of surface the window is:
//        {"display":"wayland"|"x11","layer":null|{"layer":3,"keyboard_mode":0,"exclusive_zone":-1,
//         "anchors":[left,right,top,bottom],"monitor":{"index":..,"width":..,"height":..}|null},
//         "scale":..}   (the window's scale factor: 2 on an output at 200 %)
//        (the monitor a layer surface was put on: its place in GDK's list, its logical size)
//   {"id":12,"op":"monitors"}   the platform's monitor list: [{"name":..,"x":..,"y":..,"width":..,"height":..,"primary":..}]
//   {"id":11,"op":"limits"}   the session limits the tray tells: {"no_slide_keys":..,"no_keyboard_watch":..}
//   {"id":13,"op":"tap","key":116,"shift":true}   one key through the platform's key injector (the
//        key's code as in platform/keys.h), with Shift held when shift is true
//   {"id":14,"op":"foreground"}   the platform's foreground window: null or {"class":..,"x":..,"y":..,
//        "width":..,"height":..,"own":..}
//   {"id":15,"op":"visible","label":"pairing"}   whether that window is shown
//   {"id":6,"op":"exit","code":0}   the shell's orderly exit
//
// Before the first request it writes {"ready":true}.
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop.h"
#include "lib/windows.h"
#include "platform/gtk/gtk_platform_impl.h"

namespace {

using nlohmann::json;
using zestrel::platform::gtk::GtkPlatform;

struct Probe {
  zestrel::App* app = nullptr;
  GtkPlatform* gtk = nullptr;
  std::string buffer;
};

void answer(const json& j) {
  const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

struct EvalRequest {
  json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<EvalRequest*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer({{"id", request->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
    g_clear_error(&error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    json parsed = text ? json::parse(text, nullptr, false) : json(nullptr);
    g_free(text);
    g_object_unref(value);
    answer({{"id", request->id}, {"ok", true}, {"value", parsed.is_discarded() ? json(nullptr) : parsed}});
  }
  delete request;
}

void handle(Probe& probe, const std::string& line) {
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object()) {
    answer({{"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  const json id = request.value("id", json(nullptr));
  const std::string op = request.value("op", "");
  auto& backend = probe.gtk->internals().backend;
  auto& platform = probe.app->platform;
  const auto payload = request.contains("payload") ? request["payload"].dump() : std::string("null");

  if (op == "eval") {
    auto* entry = backend.find(request.value("label", ""));
    if (!entry || !entry->view) {
      answer({{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    const std::string js = request.value("js", "");
    webkit_web_view_call_async_javascript_function(entry->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_eval_done, new EvalRequest{id});
  } else if (op == "init_script") {
    auto* entry = backend.find(request.value("label", ""));
    if (!entry || !entry->view) {
      answer({{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    const std::string js = request.value("js", "");
    WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(entry->view), script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(entry->view);
    answer({{"id", id}, {"ok", true}});
  } else if (op == "rendering") {
    auto* entry = backend.find(request.value("label", ""));
    if (!entry) {
      answer({{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    json check = nullptr;
    if (entry->rendering_check)
      check = {{"drawn", entry->rendering_check->drawn}, {"cleared", entry->rendering_check->cleared}};
    answer({{"id", id},
            {"ok", true},
            {"value",
             {{"setting", zestrel::platform::gtk::rendering_setting_name(backend.config.rendering)},
              {"path", zestrel::platform::gtk::rendering_path_name(entry->rendering)},
              {"decided", entry->rendering_decided},
              {"check", check}}}});
  } else if (op == "webkit_setting") {
    auto* entry = backend.find(request.value("label", ""));
    const std::string name = request.value("name", "");
    WebKitSettings* settings = entry && entry->view ? webkit_web_view_get_settings(entry->view) : nullptr;
    if (settings && name.rfind("feature:", 0) == 0 && request.value("value", json(nullptr)).is_boolean()) {
      // A WebKit feature flag by its identifier, e.g. "feature:UseDamagingInformationForCompositing".
      WebKitFeatureList* all = webkit_settings_get_all_features();
      bool found = false;
      for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (name.substr(8) == webkit_feature_get_identifier(f)) {
          webkit_settings_set_feature_enabled(settings, f, request["value"].get<bool>());
          found = true;
        }
      }
      webkit_feature_list_unref(all);
      answer({{"id", id}, {"ok", found}, {"error", found ? "" : "no such feature"}});
      return;
    }
    GParamSpec* spec = settings ? g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name.c_str()) : nullptr;
    const json value = request.value("value", json(nullptr));
    if (!spec || !(value.is_boolean() || value.is_number_integer())) {
      answer({{"id", id}, {"ok", false}, {"error", "no such window, setting or value"}});
      return;
    }
    GValue v = G_VALUE_INIT;
    g_value_init(&v, spec->value_type);
    if (G_VALUE_HOLDS_BOOLEAN(&v)) {
      g_value_set_boolean(&v, value.is_boolean() ? value.get<bool>() : value.get<int>() != 0);
    } else if (G_VALUE_HOLDS_ENUM(&v)) {
      g_value_set_enum(&v, value.get<int>());
    } else if (G_VALUE_HOLDS_UINT(&v)) {
      g_value_set_uint(&v, value.get<unsigned>());
    } else {
      g_value_unset(&v);
      answer({{"id", id}, {"ok", false}, {"error", "unsupported setting type"}});
      return;
    }
    g_object_set_property(G_OBJECT(settings), name.c_str(), &v);
    g_value_unset(&v);
    answer({{"id", id}, {"ok", true}});
  } else if (op == "surface") {
    auto* entry = backend.find(request.value("label", ""));
    if (!entry) {
      answer({{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(entry->window));
    json layer = nullptr;
    if (GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_layer_window(entry->window)) {
      GtkWindow* w = entry->window;
      GdkMonitor* monitor = gtk_layer_get_monitor(w);
      layer = {{"layer", int(gtk_layer_get_layer(w))},
               {"keyboard_mode", int(gtk_layer_get_keyboard_mode(w))},
               {"exclusive_zone", gtk_layer_get_exclusive_zone(w)},
               {"anchors", {bool(gtk_layer_get_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT)),
                            bool(gtk_layer_get_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT)),
                            bool(gtk_layer_get_anchor(w, GTK_LAYER_SHELL_EDGE_TOP)),
                            bool(gtk_layer_get_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM))}},
               {"monitor", nullptr}};
      if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int index = 0;
        while (index < gdk_display_get_n_monitors(display) && gdk_display_get_monitor(display, index) != monitor) ++index;
        layer["monitor"] = {{"index", index}, {"width", area.width}, {"height", area.height}};
      }
    }
    answer({{"id", id},
            {"ok", true},
            {"value", {{"display", GDK_IS_WAYLAND_DISPLAY(display) ? "wayland" : "x11"},
                       {"layer", layer},
                       {"scale", gtk_widget_get_scale_factor(GTK_WIDGET(entry->window))}}}});
  } else if (op == "monitors") {
    auto list = platform.displays.monitors();
    if (!list) {
      answer({{"id", id}, {"ok", false}, {"error", list.error().message}});
      return;
    }
    json out = json::array();
    for (const auto& m : *list)
      out.push_back({{"name", m.name}, {"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}, {"primary", m.primary}});
    answer({{"id", id}, {"ok", true}, {"value", out}});
  } else if (op == "limits") {
    const auto limits = zestrel::platform::current_limits(platform);
    answer({{"id", id},
            {"ok", true},
            {"value", {{"no_slide_keys", limits.no_slide_keys}, {"no_keyboard_watch", limits.no_keyboard_watch}}}});
  } else if (op == "emit_to") {
    const auto st = platform.pages.emit_to(request.value("label", ""), request.value("event", ""), payload);
    answer({{"id", id}, {"ok", st.ok()}});
  } else if (op == "emit_all") {
    const auto st = platform.pages.emit_all(request.value("event", ""), payload);
    answer({{"id", id}, {"ok", st.ok()}});
  } else if (op == "host") {
    const std::string name = request.value("name", "");
    auto& windows = platform.windows;
    if (name == "show_pairing_window") {
      zestrel::show_pairing_window(windows);
    } else if (name == "present_pairing_quietly") {
      zestrel::present_pairing_quietly(windows);
    } else if (name == "minimize_pairing_window") {
      zestrel::minimize_pairing_window(windows);
    } else if (name == "request_pairing_attention") {
      zestrel::request_pairing_attention(windows);
    } else {
      answer({{"id", id}, {"ok", false}, {"error", "unknown host operation"}});
      return;
    }
    answer({{"id", id}, {"ok", true}});
  } else if (op == "foreground") {
    auto w = platform.foreground.foreground_window();
    if (!w) {
      answer({{"id", id}, {"ok", false}, {"error", w.error().message}});
      return;
    }
    json value = nullptr;
    if (*w)
      value = {{"class", (*w)->class_name}, {"x", (*w)->x}, {"y", (*w)->y}, {"width", (*w)->width},
               {"height", (*w)->height}, {"own", (*w)->own_process}};
    answer({{"id", id}, {"ok", true}, {"value", value}});
  } else if (op == "visible") {
    auto v = platform.windows.is_visible(request.value("label", ""));
    if (v) answer({{"id", id}, {"ok", true}, {"value", *v}});
    else answer({{"id", id}, {"ok", false}, {"error", v.error().message}});
  } else if (op == "tap") {
    const auto key = static_cast<zestrel::platform::KeyCode>(request.value("key", 0u));
    const auto st = platform.key_injector.tap(key, request.value("shift", false));
    if (st) answer({{"id", id}, {"ok", true}});
    else answer({{"id", id}, {"ok", false}, {"error", st.error().message}});
  } else if (op == "exit") {
    answer({{"id", id}, {"ok", true}});
    platform.shell.exit(request.value("code", 0));
  } else if (op == "status") {
    auto& s = probe.app->status;
    std::lock_guard lock(s.mutex);
    answer({{"id", id},
            {"ok", true},
            {"value", {{"last_status", s.last_status}, {"pairing_shown", s.pairing_shown}, {"had_phone", s.had_phone}}}});
  } else {
    answer({{"id", id}, {"ok", false}, {"error", "unknown op"}});
  }
}

gboolean on_stdin(gint fd, GIOCondition, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return G_SOURCE_REMOVE;  // the test closed its end; the program keeps running
  probe->buffer.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = probe->buffer.find('\n')) != std::string::npos;) {
    const std::string line = probe->buffer.substr(0, nl);
    probe->buffer.erase(0, nl + 1);
    if (!line.empty()) handle(*probe, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  static Probe probe;
  return zestrel::desktop_main(argc, argv, [](zestrel::App& app, GtkPlatform& gtk) {
    probe.app = &app;
    probe.gtk = &gtk;
    g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, &probe);
    answer({{"ready", true}});
  });
}
