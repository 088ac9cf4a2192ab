#include "platform/win32/win32_inject.h"

#include <vector>

namespace zestrel::platform::win32 {

void build_tap_inputs(WORD virtual_key, INPUT (&inputs)[2]) {
  inputs[0] = {};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = virtual_key;
  inputs[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
}

Status Win32KeyInjector::tap(KeyCode key, bool shift) {
  INPUT inputs[2];
  build_tap_inputs(static_cast<WORD>(key), inputs);
  std::vector<INPUT> all;
  INPUT shift_down = {};
  shift_down.type = INPUT_KEYBOARD;
  shift_down.ki.wVk = VK_SHIFT;
  INPUT shift_up = shift_down;
  shift_up.ki.dwFlags = KEYEVENTF_KEYUP;
  if (shift) all.push_back(shift_down);
  all.insert(all.end(), std::begin(inputs), std::end(inputs));
  if (shift) all.push_back(shift_up);
  // Press and release in one call, so no other input comes between them.
  if (SendInput(UINT(all.size()), all.data(), sizeof(INPUT)) != all.size())
    return failed(system_error_text(GetLastError()));
  // Only after the keys went out: what is sent never depends on the foreground window.
  if (!told_ && blocked_notice_ && foreground_outranks_us()) {
    told_ = true;
    blocked_notice_();
  }
  return {};
}

std::optional<DWORD> integrity_level(HANDLE process) {
  HANDLE token = nullptr;
  if (!process || !OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::optional<DWORD> level;
  std::vector<unsigned char> buffer(size);
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const UCHAR count = *GetSidSubAuthorityCount(label->Label.Sid);
    if (count > 0) level = *GetSidSubAuthority(label->Label.Sid, count - 1);
  }
  CloseHandle(token);
  return level;
}

bool foreground_outranks_us() {
  HWND foreground = GetForegroundWindow();
  DWORD pid = 0;
  if (!foreground || !GetWindowThreadProcessId(foreground, &pid) || !pid || pid == GetCurrentProcessId()) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  const auto theirs = integrity_level(process);
  CloseHandle(process);
  const auto ours = integrity_level(GetCurrentProcess());
  return theirs && ours && *theirs > *ours;
}

}  // namespace zestrel::platform::win32
