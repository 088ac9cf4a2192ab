// zestrel_twin: the real program on the real Win32 backend with the stand-in page engine, built
// only for the tests (a console program, so that it has standard streams under Wine). Once start-up
// has succeeded it reads JSON requests line by line from standard input and writes one JSON answer
// line per request to standard output:
//
//   {"id":1,"op":"page_message","label":"overlay","message":{"kind":"invoke","command":"send_slide","args":{"dir":"next"}}}
//        posts a message as that window's page would: {"id":1,"ok":true,"answer":{"ok":true,"value":null}}
//   {"id":2,"op":"events","label":"overlay"}   the events delivered to that page so far: [{"event","payload"}]
//   {"id":3,"op":"pages"}                      the pages the engine was asked for
//   {"id":4,"op":"keys"}                       every key event the keyboard hook saw: [{"key","down","injected"}]
//   {"id":5,"op":"window","label":"overlay"}   {"hwnd","ex_style","visible","minimised","rect":[x,y,w,h]}
//   {"id":9,"op":"tray"}                       what tray icon "main" shows: {"tooltip","shown"} (shown:
//        the taskbar holds it)
//   {"id":12,"op":"taskbar_created"}           with --taskbar-not-ready: the taskbar takes icons from now
//        on, and announces itself as Explorer does (TaskbarCreated to every top-level window)
//   {"id":10,"op":"tray_event","event":"left"|"context","x":0,"y":0}   posts what the taskbar sends
//        for a left click (button up) or a context-menu request on icon "main"
//   {"id":6,"op":"host","name":"present_pairing_quietly"}   (also show_pairing_window,
//        minimize_pairing_window, request_pairing_attention)
//   {"id":7,"op":"status"}                     the StatusState fields
//   {"id":11,"op":"display"}                   the DisplayState: {"layout":[[x,y,w,h]...],"current"}
//   {"id":8,"op":"exit","code":0}              the shell's orderly exit
//
// Before the first request it writes {"ready":true,"pid":<Windows process id>}. With the argument
// --taskbar-not-ready the taskbar refuses every icon until taskbar_created, as Explorer does while
// it is still starting at sign-in. Every icon taken off the taskbar is reported as
// {"taskbar":"deleted","ok":...}.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/windows.h"
#include "platform/win32/win32_platform_impl.h"
#include "standin_page_engine.h"

#include <shellapi.h>
#include "windows_desktop.h"

namespace {

using nlohmann::json;
using zestrel::platform::KeyEvent;
using zestrel::platform::win32::StandinPageEngine;
using zestrel::platform::win32::Win32Platform;

std::mutex out_mutex;
void answer(const json& j) {
  const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::atomic<bool> taskbar_ready{true};
BOOL notify_taskbar(DWORD message, PNOTIFYICONDATAW data) {
  if (!taskbar_ready.load() && (message == NIM_ADD || message == NIM_MODIFY || message == NIM_SETVERSION)) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  const BOOL done = Shell_NotifyIconW(message, data);
  // Wine's panel drops the icons of a process that ended by itself (Windows keeps them until the
  // mouse passes over): the test sees the removal here.
  if (message == NIM_DELETE) answer({{"taskbar", "deleted"}, {"ok", done != FALSE}});
  return done;
}

std::mutex keys_mutex;
std::vector<KeyEvent> keys_seen;

json parse_or_text(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  return j.is_discarded() ? json(text) : j;
}

void handle(zestrel::App& app, Win32Platform& win32, const std::string& line) {
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object()) {
    answer({{"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  const json id = request.value("id", json(nullptr));
  const std::string op = request.value("op", "");
  const std::string label = request.value("label", "");
  StandinPageEngine& engine = *StandinPageEngine::instance();
  auto& platform = app.platform;

  if (op == "page_message") {
    const auto reply = engine.post_from_page(label, request.value("message", json::object()).dump());
    json a = {{"ok", reply.ok}};
    if (reply.ok) a["value"] = parse_or_text(reply.text);
    else a["error"] = reply.text;
    answer({{"id", id}, {"ok", true}, {"answer", a}});
  } else if (op == "events") {
    const auto* page = engine.page(label);
    if (!page) return answer({{"id", id}, {"ok", false}, {"error", "no such page"}});
    json list = json::array();
    for (const auto& e : page->events) list.push_back({{"event", e.event}, {"payload", parse_or_text(e.payload_json)}});
    answer({{"id", id}, {"ok", true}, {"value", list}});
  } else if (op == "pages") {
    json list = json::array();
    for (const auto& p : engine.pages())
      list.push_back({{"label", p.label},
                      {"page", p.path},
                      {"transparent", p.options.transparent},
                      {"focusable", p.options.focusable},
                      {"focused", p.focused},
                      {"client", {p.client.right - p.client.left, p.client.bottom - p.client.top}}});
    answer({{"id", id}, {"ok", true}, {"value", list}});
  } else if (op == "keys") {
    json list = json::array();
    std::lock_guard lock(keys_mutex);
    for (const auto& k : keys_seen)
      list.push_back({{"key", std::uint32_t(k.key)}, {"down", k.down}, {"injected", k.injected}});
    answer({{"id", id}, {"ok", true}, {"value", list}});
  } else if (op == "window") {
    HWND hwnd = win32.internals().windows.handle(label);
    if (!hwnd) return answer({{"id", id}, {"ok", false}, {"error", "no such window"}});
    RECT r{};
    GetWindowRect(hwnd, &r);
    RECT c{};
    GetClientRect(hwnd, &c);
    answer({{"id", id},
            {"ok", true},
            {"value",
             {{"hwnd", std::uint64_t(reinterpret_cast<std::uintptr_t>(hwnd))},
              {"ex_style", std::uint64_t(GetWindowLongPtrW(hwnd, GWL_EXSTYLE))},
              {"visible", IsWindowVisible(hwnd) != FALSE},
              {"minimised", IsIconic(hwnd) != FALSE},
              {"foreground", GetForegroundWindow() == hwnd},
              {"rect", {r.left, r.top, r.right - r.left, r.bottom - r.top}},
              {"client", {c.right - c.left, c.bottom - c.top}}}}});
  } else if (op == "tray") {
    const auto* spec = win32.internals().tray.spec("main");
    if (!spec) return answer({{"id", id}, {"ok", false}, {"error", "no tray icon"}});
    answer({{"id", id}, {"ok", true}, {"value", {{"tooltip", spec->tooltip}, {"shown", win32.internals().tray.shown("main")}}}});
  } else if (op == "taskbar_created") {
    taskbar_ready.store(true);
    SendNotifyMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    answer({{"id", id}, {"ok", true}});
  } else if (op == "tray_event") {
    // What the taskbar sends for a click on the icon, posted to the tray's window.
    auto& tray = win32.internals().tray;
    const std::string event = request.value("event", "");
    const UINT message = event == "left" ? WM_LBUTTONUP : event == "context" ? WM_CONTEXTMENU : 0;
    if (!message || !tray.window()) return answer({{"id", id}, {"ok", false}, {"error", "no such tray event"}});
    PostMessageW(tray.window(), tray.kCallbackMessage, MAKEWPARAM(request.value("x", 0), request.value("y", 0)),
                 MAKELPARAM(message, tray.icon_number("main")));
    answer({{"id", id}, {"ok", true}});
  } else if (op == "host") {
    const std::string name = request.value("name", "");
    auto& windows = platform.windows;
    if (name == "show_pairing_window") zestrel::show_pairing_window(windows);
    else if (name == "present_pairing_quietly") zestrel::present_pairing_quietly(windows);
    else if (name == "minimize_pairing_window") zestrel::minimize_pairing_window(windows);
    else if (name == "request_pairing_attention") zestrel::request_pairing_attention(windows);
    else return answer({{"id", id}, {"ok", false}, {"error", "unknown host operation"}});
    answer({{"id", id}, {"ok", true}});
  } else if (op == "status") {
    auto& s = app.status;
    std::lock_guard lock(s.mutex);
    answer({{"id", id},
            {"ok", true},
            {"value", {{"last_status", s.last_status}, {"pairing_shown", s.pairing_shown}, {"had_phone", s.had_phone}}}});
  } else if (op == "display") {
    json layout = json::array();
    for (const auto& m : app.display.layout()) layout.push_back({m.x, m.y, m.width, m.height});
    answer({{"id", id}, {"ok", true}, {"value", {{"layout", layout}, {"current", app.display.current()}}}});
  } else if (op == "exit") {
    answer({{"id", id}, {"ok", true}});
    platform.shell.exit(request.value("code", 0));
  } else {
    answer({{"id", id}, {"ok", false}, {"error", "unknown op"}});
  }
}

}  // namespace

int main() {
  zestrel::windows_main(
      [](zestrel::App& app, Win32Platform& win32) {
        std::thread([&app, &win32] {
          std::string line;
          while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            app.platform.shell.post([&app, &win32, line] { handle(app, win32, line); });
          }
          // The test closed its end; the program keeps running.
        }).detach();
        answer({{"ready", true}, {"pid", GetCurrentProcessId()}});
      },
      [](Win32Platform& win32) {
        if (std::wstring(GetCommandLineW()).find(L"--taskbar-not-ready") != std::wstring::npos) taskbar_ready.store(false);
        win32.internals().tray.set_notify_function(notify_taskbar);
        win32.internals().key_observer.set_monitor([](const KeyEvent& e) {
          std::lock_guard lock(keys_mutex);
          keys_seen.push_back(e);
        });
      });
}
