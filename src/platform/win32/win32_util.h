// Small helpers shared by the Win32 backend's concerns. Private to the backend.
#pragma once

#include <windows.h>  // built with WIN32_LEAN_AND_MEAN and NOMINMAX (src/platform/win32/CMakeLists.txt)

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zestrel::platform::win32 {

std::wstring widen(std::string_view utf8);
// Invalid UTF-16 becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, trailing white space removed, then a blank and the
// code as an HRESULT: "Access is denied. (0x80070005)". Only the HRESULT when the system has no text.
std::string system_error_text(DWORD code);
// An error carrying what + ": " + the text of GetLastError().
Error last_error(const std::string& what);

// The user has been told in a message box why the program cannot go on (the missing WebView2
// runtime): a fatal stop that follows shows no second box. Any thread.
void note_user_told_of_stop();
bool user_told_of_stop();

// An exported function of a system DLL looked up at run time (newer Windows calls), or null.
template <class F>
F system_function(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The object a window was made for (CreateWindowExW's last argument), kept in GWLP_USERDATA from
// WM_NCCREATE on; null before.
template <class T>
T* window_owner(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace zestrel::platform::win32
