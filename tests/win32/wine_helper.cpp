// Test-only Wine programs for the Win32 end-to-end tests, one per first argument:
//   catcher X Y W H          a focused window titled "catcher" that writes every key and click it
//                            gets ("key down 0x27 ext", "key up 0x27 ext", "click X Y") and the
//                            foreground window's title and class on request ("fg" on standard
//                            input: "fg TITLE|CLASS"); "activate" brings it to the foreground
//   slideshow CLASS X Y W H  a borderless window of that class on that rectangle, in the foreground
//   styles TITLE             writes the extended style of the top-level window with that title
// Each window program writes "ready" once its window is up, then one line per event.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

LRESULT CALLBACK catcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
      const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
      say("key %s 0x%02X%s", down ? "down" : "up", unsigned(wp), (lp & (1 << 24)) ? " ext" : "");
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT p{short(LOWORD(lp)), short(HIWORD(lp))};
      ClientToScreen(hwnd, &p);
      say("click %ld %ld", p.x, p.y);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_window(const wchar_t* cls, const wchar_t* title, DWORD style, int x, int y, int w, int h) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = catcher_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, cls, title, style, x, y, w, h, nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  return hwnd;
}

int loop() {
  // "fg" on standard input: the title of the foreground window; "activate": this window to the
  // foreground.
  HWND self = GetActiveWindow();
  std::thread([self] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
      if (std::string(line).rfind("activate", 0) == 0) {
        SetForegroundWindow(self);
        say("activated");
      }
      if (std::string(line).rfind("fg", 0) == 0) {
        wchar_t title[256] = {}, cls[256] = {};
        HWND fg = GetForegroundWindow();
        if (fg) {
          GetWindowTextW(fg, title, 256);
          GetClassNameW(fg, cls, 256);
        }
        char utf8[768] = {}, cls8[768] = {};
        WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
        WideCharToMultiByte(CP_UTF8, 0, cls, -1, cls8, sizeof cls8, nullptr, nullptr);
        say("fg %s|%s", fg ? utf8 : "(none)", cls8);
      }
    }
  }).detach();
  say("ready");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

std::wstring wide(const char* s) {
  wchar_t buffer[512] = {};
  MultiByteToWideChar(CP_UTF8, 0, s, -1, buffer, 512);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "catcher" && argc == 6) {
    make_window(L"ZestrelTestCatcher", L"catcher", WS_OVERLAPPEDWINDOW, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]),
                atoi(argv[5]));
    return loop();
  }
  if (mode == "maximised" && argc == 6) {
    // A maximised window whose rectangle, as on Windows with its invisible borders, reaches 8 pixels
    // beyond the monitor on every side.
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    HWND hwnd = make_window(L"ZestrelTestDocument", L"document", WS_OVERLAPPEDWINDOW, x + 10, y + 10, w / 2, h / 2);
    ShowWindow(hwnd, SW_MAXIMIZE);
    SetWindowPos(hwnd, nullptr, x - 8, y - 8, w + 16, h + 16, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r{};
    GetWindowRect(hwnd, &r);
    say("rect %ld %ld %ld %ld zoomed %d", r.left, r.top, r.right, r.bottom, IsZoomed(hwnd) ? 1 : 0);
    SetForegroundWindow(hwnd);
    return loop();
  }
  if (mode == "slideshow" && argc == 7) {
    const std::wstring cls = wide(argv[2]);
    make_window(cls.c_str(), L"slideshow", WS_POPUP, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    return loop();
  }
  if (mode == "styles" && argc == 3) {
    HWND hwnd = FindWindowW(nullptr, wide(argv[2]).c_str());
    if (!hwnd) {
      say("none");
      return 1;
    }
    say("ex_style 0x%08llX", static_cast<unsigned long long>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    return 0;
  }
  std::fprintf(stderr, "usage: wine_helper catcher X Y W H | slideshow CLASS X Y W H | maximised X Y W H | styles TITLE\n");
  return 2;
}
