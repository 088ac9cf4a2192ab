#pragma once

#include "platform/keys.h"

namespace zestrel::platform::gtk {

// Synthesised key presses through XTest.
class X11KeyInjector final : public KeyInjector {
 public:
  Status tap(KeyCode key) override;
};

}  // namespace zestrel::platform::gtk
