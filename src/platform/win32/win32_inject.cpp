#include "platform/win32/win32_inject.h"

namespace zestrel::platform::win32 {

void build_tap_inputs(WORD virtual_key, INPUT (&inputs)[2]) {
  inputs[0] = {};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = virtual_key;
  inputs[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
}

Status Win32KeyInjector::tap(KeyCode key) {
  INPUT inputs[2];
  build_tap_inputs(static_cast<WORD>(key), inputs);
  // Press and release in one call, so no other input comes between them.
  if (SendInput(2, inputs, sizeof(INPUT)) == 2) return {};
  return failed(system_error_text(GetLastError()));
}

}  // namespace zestrel::platform::win32
