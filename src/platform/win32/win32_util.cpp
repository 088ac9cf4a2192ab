#include "platform/win32/win32_util.h"

#include <atomic>
#include <cstdio>

namespace zestrel::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Without WC_ERR_INVALID_CHARS unpaired surrogates become U+FFFD.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_error_text(DWORD code) {
  const HRESULT hr = HRESULT_FROM_WIN32(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!message.empty() && iswspace(message.back())) message.pop_back();
  if (message.empty()) return hex;
  return narrow(message) + " (" + hex + ")";
}

namespace {
std::atomic<bool> told_of_stop{false};
}  // namespace

void note_user_told_of_stop() { told_of_stop.store(true); }
bool user_told_of_stop() { return told_of_stop.load(); }

Error last_error(const std::string& what) { return failed(what + ": " + system_error_text(GetLastError())); }

}  // namespace zestrel::platform::win32
