// The Win32 backend's own decisions, run under Wine without a display: window styles and sizes,
// foreground classes, the tap records, key events from the hook, the hook watchdog, error texts,
// the tray's menu and images.
#include <gtest/gtest.h>

#include <regex>

#include "lib/windows.h"
#include "platform/win32/win32_displays.h"
#include "platform/win32/win32_inject.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_log.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_tray.h"
#include "platform/win32/win32_window.h"
#include "tray/tray_images.h"

namespace zestrel::platform::win32 {
namespace {

TEST(Win32Styles, TheOverlayIsATopmostToolWindowWithoutRedirectionBitmapAndThePairingWindowCannotBeResized) {
  const auto overlay = styles_for(overlay_window_options());
  EXPECT_EQ(overlay.style, DWORD(WS_POPUP));
  EXPECT_EQ(overlay.ex_style, DWORD(WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP | WS_EX_TOOLWINDOW));
  // Click-through and non-activation are added by the host after creation (layered + transparent,
  // then tool window + no-activate); a window that asks for them at creation gets them at once.
  WindowOptions passive = overlay_window_options();
  passive.ignore_cursor_events = true;
  passive.focusable = false;
  EXPECT_EQ(styles_for(passive).ex_style & (WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE),
            DWORD(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE));

  const auto pairing = styles_for(pairing_window_options());
  EXPECT_EQ(pairing.style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_EQ(pairing.style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_POPUP), 0u);
  EXPECT_EQ(pairing.ex_style, 0u);
}

TEST(Win32Styles, TheClientAreaIsTheLogicalSizeAtTheMonitorsDpi) {
  const auto pairing = styles_for(pairing_window_options());
  for (const UINT dpi : {96u, 120u, 144u, 192u}) {
    const SIZE outer = outer_size_for(380, 700, dpi, pairing);
    RECT frame{0, 0, 0, 0};
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    const auto adjust = system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&frame, pairing.style, FALSE, pairing.ex_style, dpi))
      AdjustWindowRectEx(&frame, pairing.style, FALSE, pairing.ex_style);
    EXPECT_EQ(outer.cx - (frame.right - frame.left), MulDiv(380, int(dpi), 96)) << dpi;
    EXPECT_EQ(outer.cy - (frame.bottom - frame.top), MulDiv(700, int(dpi), 96)) << dpi;
  }
  // 150 %: 570 × 1050 physical pixels of client area.
  EXPECT_EQ(MulDiv(380, 144, 96), 570);
  EXPECT_EQ(MulDiv(700, 144, 96), 1050);
}

// The pairing window as it is made: centred in the work area of the primary monitor and never
// beyond it, whatever the scale (the title bar must stay reachable, the bottom above the taskbar).
TEST(Win32Placement, ThePairingWindowLiesInsideTheWorkAreaAtEveryScale) {
  const auto pairing = styles_for(pairing_window_options());
  struct Area {
    const char* what;
    RECT work;
  };
  const Area areas[] = {
      {"1080p, taskbar at the bottom", {0, 0, 1920, 1032}},
      {"1080p, taskbar at the top", {0, 48, 1920, 1080}},
      {"1080p, taskbar on the left", {62, 0, 1920, 1080}},
      {"768p laptop", {0, 0, 1366, 728}},
      {"monitor left of the primary", {-1920, 0, 0, 1040}},
      {"monitor above the primary", {0, -1440, 2560, -40}},
      {"4K", {0, 0, 3840, 2088}},
  };
  for (const UINT dpi : {96u, 120u, 144u, 168u, 192u, 240u}) {
    const SIZE outer = outer_size_for(380, 700, dpi, pairing);
    for (const Area& a : areas) {
      SCOPED_TRACE(std::string(a.what) + " at " + std::to_string(dpi) + " dpi");
      const RECT r = centred_in_work_area(a.work, outer);
      EXPECT_GE(r.left, a.work.left);
      EXPECT_GE(r.top, a.work.top);
      EXPECT_LE(r.right, a.work.right);
      EXPECT_LE(r.bottom, a.work.bottom);
      // Where it fits it keeps its size and sits in the middle.
      const LONG work_w = a.work.right - a.work.left, work_h = a.work.bottom - a.work.top;
      if (outer.cy <= work_h) {
        EXPECT_EQ(r.bottom - r.top, outer.cy);
        EXPECT_LE(std::abs((r.top - a.work.top) - (a.work.bottom - r.bottom)), 1);
      } else {
        EXPECT_EQ(r.bottom - r.top, work_h);
      }
      if (outer.cx <= work_w) {
        EXPECT_EQ(r.right - r.left, outer.cx);
      }
    }
  }
  // The case that was reported: 1080p at 150 %, about 1104 pixels of window for 1032 of work area.
  const SIZE at150 = outer_size_for(380, 700, 144, pairing);
  EXPECT_GT(at150.cy, 1032);
  EXPECT_EQ(centred_in_work_area({0, 0, 1920, 1032}, at150).top, 0);
}

TEST(Win32Foreground, TaskbarAndDesktopAreTheShellAndPodiumParentIsAPresenterView) {
  struct Case {
    const char* cls;
    bool desktop_shell, presenter_view;
  };
  for (const Case c : {Case{"Shell_TrayWnd", true, false}, {"Progman", true, false}, {"WorkerW", true, false},
                       {"PodiumParent", false, true}, {"screenClass", false, false}, {"shell_traywnd", false, false},
                       {"PPTFrameClass", false, false}, {"", false, false}}) {
    const auto kind = classify_foreground(c.cls);
    EXPECT_EQ(kind.desktop_shell, c.desktop_shell) << c.cls;
    EXPECT_EQ(kind.presenter_view, c.presenter_view) << c.cls;
  }
}

TEST(Win32Inject, ATapIsOnePressAndReleaseWithShiftAroundItWhenAskedAndNothingElseSet) {
  static_assert(sizeof(INPUT) == 40);
  struct Record {
    WORD vk;
    DWORD flags;
  };
  constexpr DWORD ext = KEYEVENTF_EXTENDEDKEY, up = KEYEVENTF_KEYUP;
  struct Case {
    WORD vk;
    bool shift;
    std::vector<Record> records;
  };
  // The arrows are keys of the cursor block (extended); letters, F5, Escape and Shift are not.
  for (const Case& c : {Case{VK_RIGHT, false, {{VK_RIGHT, ext}, {VK_RIGHT, ext | up}}},
                        Case{VK_LEFT, false, {{VK_LEFT, ext}, {VK_LEFT, ext | up}}},
                        Case{'B', false, {{'B', 0}, {'B', up}}},
                        Case{VK_ESCAPE, false, {{VK_ESCAPE, 0}, {VK_ESCAPE, up}}},
                        Case{VK_F5, true, {{VK_SHIFT, 0}, {VK_F5, 0}, {VK_F5, up}, {VK_SHIFT, up}}}}) {
    const std::vector<INPUT> inputs = build_tap_inputs(c.vk, c.shift);
    ASSERT_EQ(inputs.size(), c.records.size()) << c.vk;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(inputs[i].type, DWORD(INPUT_KEYBOARD));
      EXPECT_EQ(inputs[i].ki.wVk, c.records[i].vk) << c.vk << " record " << i;
      EXPECT_EQ(inputs[i].ki.dwFlags, c.records[i].flags) << c.vk << " record " << i;
      EXPECT_EQ(inputs[i].ki.wScan, 0);
      EXPECT_EQ(inputs[i].ki.time, 0u);
      EXPECT_EQ(inputs[i].ki.dwExtraInfo, 0u);
    }
  }
}

TEST(Win32Keys, HookEventsCarryTheKeyTheDirectionAndTheInjectedFlag) {
  KBDLLHOOKSTRUCT data{};
  data.vkCode = VK_NEXT;
  data.scanCode = 0x51;
  auto e = key_event_from_hook(WM_KEYDOWN, data);
  EXPECT_EQ(e.key, KeyCode::PageDown);
  EXPECT_EQ(e.native_code, 0x51u);
  EXPECT_TRUE(e.down);
  EXPECT_FALSE(e.injected);
  data.vkCode = VK_LEFT;
  EXPECT_TRUE(key_event_from_hook(WM_SYSKEYDOWN, data).down);  // Alt+Left
  EXPECT_FALSE(key_event_from_hook(WM_KEYUP, data).down);
  EXPECT_FALSE(key_event_from_hook(WM_SYSKEYUP, data).down);
  data.flags = LLKHF_INJECTED | LLKHF_EXTENDED;
  EXPECT_TRUE(key_event_from_hook(WM_KEYDOWN, data).injected);
}

TEST(Win32Keys, TheWatchdogReinstallsOnceForInputTheHookDidNotSeeWhileTheCursorStoodStill) {
  const POINT here{100, 100}, there{300, 100};
  struct Step {
    std::uint32_t now, last_input, last_hook;
    POINT cursor;
    bool reinstall;
    const char* why;
  };
  HookWatchdog dog;
  const Step steps[] = {
      {1000, 900, 900, here, false, "first look: no cursor to compare with"},
      {2000, 1500, 1500, here, false, "the hook saw the last input"},
      {3000, 2800, 1500, here, false, "the input is too fresh to judge"},
      {4000, 2800, 1500, here, true, "a key the hook never saw"},
      {5000, 2800, 1500, here, false, "the same input does not count twice"},
      {6000, 5600, 1500, there, false, "the cursor moved: the input was the mouse"},
      {7000, 6400, 6390, there, false, "the hook saw it (within the grace time)"},
  };
  for (const auto& s : steps) EXPECT_EQ(dog.check(s.now, s.last_input, s.last_hook, s.cursor), s.reinstall) << s.why;

  // Ticks wrap after 49 days; the differences stay right.
  HookWatchdog wrapped;
  const std::uint32_t base = 0xFFFFFF00u;
  EXPECT_FALSE(wrapped.check(base, base - 2000, base - 2000, here));
  EXPECT_TRUE(wrapped.check(base + 2000, base + 1000, base - 2000, here));
}

TEST(Win32Errors, TheSystemTextIsFollowedByTheHresultInUpperCaseHex) {
  const std::string text = system_error_text(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\S.*\S \(0x80070005\))"))) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string none = system_error_text(0x3FFF);  // no message for this code
  EXPECT_TRUE(none == "0x80073FFF" || std::regex_match(none, std::regex(R"(\S.* \(0x80073FFF\))"))) << none;
}

TEST(Win32Shell, TheInstanceKeyIsPerSessionAndNamedAfterTheApplication) {
  EXPECT_EQ(instance_mutex_name("app.zestrel.desktop"), L"Local\\app.zestrel.desktop.instance");
  EXPECT_EQ(instance_window_class("app.zestrel.desktop"), L"app.zestrel.desktop.shell");
  EXPECT_EQ(narrow(widen("Ukončiť – ×")), "Ukončiť – ×");
  const wchar_t lone_surrogate[] = {L'a', wchar_t(0xD800), L'b'};
  EXPECT_EQ(narrow(std::wstring_view(lone_surrogate, 3)), "a\uFFFDb");
}

// A GUI program's log: lines in a file under the data folder that never grows much beyond its cap.
TEST(Win32Log, LinesGoToAFileThatIsMovedAsideOnceItPassesItsCap) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::string dir = narrow(temp) + "zestrel-log-test-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(widen(dir).c_str(), nullptr));
  const std::string path = log_file_path(dir);
  EXPECT_EQ(path, dir + "\\zestrel.log");
  EXPECT_EQ(log_file_path(""), "");
  const auto size_of = [](const std::string& file) -> long long {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(widen(file).c_str(), GetFileExInfoStandard, &info)) return -1;
    return (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  };
  const auto text_of = [](const std::string& file) {
    std::string out;
    if (FILE* f = _wfopen(widen(file).c_str(), L"rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  };

  LogFile log(path, 1000);
  log.write_line("error while running Zestrel: no WebView2 runtime is installed");
  EXPECT_TRUE(std::regex_search(text_of(path), std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d error while running Zestrel: no WebView2 runtime is installed\r\n$)")))
      << text_of(path);
  const std::string line(100, 'x');
  for (int i = 0; i < 50; ++i) log.write_line(line + std::to_string(i));
  const std::string old = dir + "\\zestrel.old.log";
  EXPECT_LE(size_of(path), 1000 + 130);
  EXPECT_LE(size_of(old), 1000 + 130);
  EXPECT_GT(size_of(old), 0);
  EXPECT_NE(text_of(path).find(line + "49"), std::string::npos);  // the newest line is kept

  DeleteFileW(widen(path).c_str());
  DeleteFileW(widen(old).c_str());
  RemoveDirectoryW(widen(dir).c_str());
}

TEST(Win32Log, TheFatalMessageBoxIsSlovakAndSaysWhereTheLogIs) {
  const std::wstring text = fatal_box_text("error while running Zestrel: boom", "C:\\Users\\p\\zestrel.log");
  EXPECT_EQ(text, L"Zestrel sa musel zastaviť pre chybu:\n\nerror while running Zestrel: boom\n\n"
                  L"Záznam o chybe je v súbore C:\\Users\\p\\zestrel.log.");
}

TEST(Win32Tray, MenusKeepOrderKindsChecksAndIdentifiers) {
  const Menu model = {MenuItem::item("show_qr", "Zobraziť QR"),
                      MenuItem::submenu("Obrazovka", {MenuItem::check("display_auto", "Automaticky", true),
                                                      MenuItem::check("display_0", "Monitor 1 (1920×1080)", false)}),
                      MenuItem::separator(), MenuItem::item("quit", "Ukončiť")};
  std::vector<std::string> ids;
  HMENU menu = build_menu(model, ids);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ids, (std::vector<std::string>{"show_qr", "display_auto", "display_0", "quit"}));
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  auto text = [](HMENU m, UINT pos) {
    wchar_t buffer[64] = {};
    GetMenuStringW(m, pos, buffer, 64, MF_BYPOSITION);
    return narrow(buffer);
  };
  EXPECT_EQ(text(menu, 0), "Zobraziť QR");
  EXPECT_EQ(GetMenuItemID(menu, 0), 1u);
  HMENU sub = GetSubMenu(menu, 1);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(text(menu, 1), "Obrazovka");
  EXPECT_EQ(GetMenuState(sub, 0, MF_BYPOSITION) & MF_CHECKED, UINT(MF_CHECKED));
  EXPECT_EQ(GetMenuState(sub, 1, MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_EQ(text(sub, 1), "Monitor 1 (1920×1080)");
  EXPECT_EQ(GetMenuState(menu, 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(GetMenuItemID(menu, 3), 4u);
  DestroyMenu(menu);
}

TEST(Win32Tray, TheEmbeddedTrayImagesBecomeIconsAndGarbageDoesNot) {
  for (const auto image : {tray::images::tray_waiting(), tray::images::tray_connected(), tray::images::tray_offline()}) {
    HICON icon = icon_from_png({image.begin(), image.end()}, 16);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
  }
  EXPECT_EQ(icon_from_png({1, 2, 3, 4}, 16), nullptr);
  EXPECT_EQ(icon_from_png({}, 16), nullptr);
}

}  // namespace
}  // namespace zestrel::platform::win32
