// The two windows of the host as plain fake windows, for tests that only need them to exist.
#pragma once

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

inline void create_host_windows(zestrel::platform::fake::FakePlatform& fake) {
  for (const char* label : {"pairing", "overlay"}) {
    zestrel::platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(fake.windows.create(options).ok());
  }
}
