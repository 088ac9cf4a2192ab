// The two windows of the host, built as start-up builds them, on the fake backend.
#pragma once

#include <gtest/gtest.h>

#include "lib/windows.h"
#include "platform/fake/fake_platform.h"

inline void create_host_windows(zestrel::platform::fake::FakePlatform& fake) {
  ASSERT_TRUE(zestrel::create_pairing_window(fake.windows).ok());
  ASSERT_TRUE(zestrel::create_overlay_window(fake.windows, fake.displays).ok());
}
