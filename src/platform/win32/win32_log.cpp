#include "platform/win32/win32_log.h"

#include <cstdio>
#include <ctime>

#include "platform/win32/win32_util.h"

namespace zestrel::platform::win32 {

std::string log_file_path(const std::string& data_dir) { return data_dir.empty() ? std::string() : data_dir + "\\zestrel.log"; }

void LogFile::write_line(const std::string& line) {
  if (path_.empty()) return;
  std::lock_guard lock(mutex_);
  const std::wstring path = widen(path_);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) &&
      ((std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) >= cap_) {
    const std::wstring old = path.substr(0, path.size() - 4) + L".old.log";
    MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const std::string text = stamp + line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring fatal_box_text(const std::string& message, const std::string& log_path) {
  std::wstring text = L"Zestrel sa musel zastaviť pre chybu:\n\n" + widen(message);
  if (!log_path.empty()) text += L"\n\nZáznam o chybe je v súbore " + widen(log_path) + L".";
  return text;
}

void show_fatal_message(const std::string& message, const std::string& log_path) {
  if (user_told_of_stop()) return;
  note_user_told_of_stop();
  MessageBoxW(nullptr, fatal_box_text(message, log_path).c_str(), L"Zestrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zestrel::platform::win32
