// The shell on Win32: the message loop of the main thread, work posted to it, one instance per
// user session and the per-user data folder.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/shell.h"
#include "platform/win32/win32_backend.h"

namespace zestrel::platform::win32 {

// The single-instance key of an application identifier: a mutex in the session namespace.
std::wstring instance_mutex_name(const std::string& app_id);
// Class name of the first instance's message window, which a later launch looks for.
std::wstring instance_window_class(const std::string& app_id);
// %LOCALAPPDATA%\<app_id>, created when missing; empty when the folder is unknown.
std::string user_data_dir(const std::string& app_id);

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(Win32Backend& backend) : backend_(backend) {}

  Result<int> run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) override;
  void post(std::function<void()> work) override;
  void exit(int code) override;
  // Ends the main loop with an error: run() answers it (a page that can no longer be shown). Main
  // thread.
  void fail(Error error);

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void drain();
  // Tells the running instance of this launch; true when it was reached.
  static bool tell_first_instance(const std::wstring& window_class);

  Win32Backend& backend_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  HWND message_window_ = nullptr;
  OnSecondLaunch on_second_launch_;
  std::optional<Error> failure_;
};

}  // namespace zestrel::platform::win32
