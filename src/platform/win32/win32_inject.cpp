#include "platform/win32/win32_inject.h"

#include <vector>

namespace zestrel::platform::win32 {

namespace {
// Keys of the separate cursor block, which a keyboard sends with the extended prefix; without the
// flag Windows would take them for the numeric keypad's.
bool is_extended_key(WORD virtual_key) {
  return (virtual_key >= VK_PRIOR && virtual_key <= VK_DOWN) || virtual_key == VK_INSERT || virtual_key == VK_DELETE;
}

INPUT key_record(WORD virtual_key, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.dwFlags = (is_extended_key(virtual_key) ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return input;
}
}  // namespace

std::vector<INPUT> build_tap_inputs(WORD virtual_key, bool shift) {
  std::vector<INPUT> inputs;
  if (shift) inputs.push_back(key_record(VK_SHIFT, true));
  inputs.push_back(key_record(virtual_key, true));
  inputs.push_back(key_record(virtual_key, false));
  if (shift) inputs.push_back(key_record(VK_SHIFT, false));
  return inputs;
}

Status Win32KeyInjector::tap(KeyCode key, bool shift) {
  std::vector<INPUT> inputs = build_tap_inputs(static_cast<WORD>(key), shift);
  const auto count = static_cast<UINT>(inputs.size());
  // Every record in one call, so no other input comes between them.
  if (SendInput(count, inputs.data(), sizeof(INPUT)) != count) return failed(system_error_text(GetLastError()));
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
