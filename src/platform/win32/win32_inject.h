// Pressing keys on Win32: SendInput.
#pragma once

#include "platform/keys.h"
#include "platform/win32/win32_util.h"

namespace zestrel::platform::win32 {

class Win32KeyInjector final : public KeyInjector {
 public:
  Status tap(KeyCode key) override;
};

// The two records of one tap: key down, then key up, both extended keys, nothing else set.
void build_tap_inputs(WORD virtual_key, INPUT (&inputs)[2]);

}  // namespace zestrel::platform::win32
