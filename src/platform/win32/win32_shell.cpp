#include "platform/win32/win32_shell.h"

#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <thread>

namespace zestrel::platform::win32 {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
// WM_COPYDATA tag of a later launch: its working directory, then its arguments, each ended by L'\0'.
constexpr ULONG_PTR kSecondLaunchTag = 0x5A53'4C31;  // "ZSL1"

SecondLaunch decode_second_launch(const COPYDATASTRUCT& data) {
  SecondLaunch launch;
  if (data.dwData != kSecondLaunchTag || !data.lpData) return launch;
  const auto* text = static_cast<const wchar_t*>(data.lpData);
  const std::size_t n = data.cbData / sizeof(wchar_t);
  bool first = true;
  for (std::size_t start = 0, i = 0; i < n; ++i) {
    if (text[i] != L'\0') continue;
    const std::string part = narrow(std::wstring_view(text + start, i - start));
    if (first) launch.cwd = part;
    else launch.args.push_back(part);
    first = false;
    start = i + 1;
  }
  return launch;
}

std::wstring encode_this_launch() {
  std::wstring out;
  wchar_t cwd[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  out += cwd;
  out += L'\0';
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) {
      out += argv[i];
      out += L'\0';
    }
    LocalFree(argv);
  }
  return out;
}

}  // namespace

std::wstring instance_mutex_name(const std::string& app_id) { return L"Local\\" + widen(app_id) + L".instance"; }

std::wstring instance_window_class(const std::string& app_id) { return widen(app_id) + L".shell"; }

std::string user_data_dir(const std::string& app_id) {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) || !base) {
    if (base) CoTaskMemFree(base);
    return {};
  }
  std::wstring dir = std::wstring(base) + L"\\" + widen(app_id);
  CoTaskMemFree(base);
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return narrow(dir);
}

bool Win32Shell::tell_first_instance(const std::wstring& window_class) {
  // The first instance may hold the mutex a moment before its window exists.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  HWND first = nullptr;
  while (!(first = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Lets the first instance bring its pairing window to the foreground.
  DWORD pid = 0;
  GetWindowThreadProcessId(first, &pid);
  if (pid) AllowSetForegroundWindow(pid);
  const std::wstring payload = encode_this_launch();
  COPYDATASTRUCT data{kSecondLaunchTag, DWORD(payload.size() * sizeof(wchar_t)), const_cast<wchar_t*>(payload.data())};
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                             &result) != 0;
}

Result<int> Win32Shell::run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) {
  // 1. One instance per user session. The handle stays open until the process ends.
  const std::wstring mutex_name = instance_mutex_name(identity.id);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  const DWORD mutex_error = GetLastError();
  if (!mutex && mutex_error != ERROR_ACCESS_DENIED) return last_error("the single-instance mutex cannot be made");
  const std::wstring window_class = instance_window_class(identity.id);
  if (mutex_error == ERROR_ALREADY_EXISTS || mutex_error == ERROR_ACCESS_DENIED) {
    if (mutex) CloseHandle(mutex);
    tell_first_instance(window_class);
    return 0;
  }

  // The manifest declares per-monitor v2 awareness; this covers a missing manifest. A failure means
  // the process is already aware (the manifest on Windows, every process under Wine).
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext"))
    set(reinterpret_cast<HANDLE>(-4) /* DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 */);

  // 2. The main thread's message window: posted work and later launches arrive here.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = backend_.instance;
  wc.lpszClassName = window_class.c_str();
  if (!RegisterClassExW(&wc)) return last_error("the shell's window class cannot be registered");
  message_window_ = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    backend_.instance, this);
  if (!message_window_) return last_error("the shell's window cannot be made");
  on_second_launch_ = std::move(on_second_launch);
  drain();  // work posted before the loop existed

  if (auto st = start_up(); !st) return st.error();

  // 3. The main loop.
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (got < 0) return last_error("the message loop failed");
  if (failure_) return *failure_;
  return int(msg.wParam);
}

void Win32Shell::post(std::function<void()> work) {
  HWND target;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    target = message_window_;
  }
  if (target) PostMessageW(target, kRunPosted, 0, 0);
}

void Win32Shell::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void Win32Shell::exit(int code) { PostQuitMessage(code); }

void Win32Shell::fail(Error error) {
  if (!failure_) failure_ = std::move(error);
  PostQuitMessage(1);
}

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = window_owner<Win32Shell>(hwnd, msg, lp);
  if (self && msg == kRunPosted) {
    self->drain();
    return 0;
  }
  if (self && msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data || data->dwData != kSecondLaunchTag) return FALSE;
    // Answer the later process at once; the callback runs as ordinary posted work.
    auto launch = decode_second_launch(*data);
    self->post([self, launch = std::move(launch)] {
      if (self->on_second_launch_) self->on_second_launch_(launch);
    });
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zestrel::platform::win32
