#include <gtest/gtest.h>

#include "commands/send_slide.h"
#include "platform/fake/fake_platform.h"

namespace zestrel::commands {
namespace {

using platform::KeyCode;

TEST(SendSlide, NextAndPrevTapRightAndLeftInOrder) {
  platform::fake::FakePlatform fake;
  EXPECT_TRUE(send_slide(fake.key_injector, "next").ok());
  EXPECT_TRUE(send_slide(fake.key_injector, "prev").ok());
  EXPECT_TRUE(send_slide(fake.key_injector, "next").ok());
  EXPECT_EQ(fake.key_injector.taps(), (std::vector<KeyCode>{KeyCode::Right, KeyCode::Left, KeyCode::Right}));
}

TEST(SendSlide, AnyOtherDirectionFailsWithTheValueAsReceivedAndSendsNothing) {
  platform::fake::FakePlatform fake;
  for (const std::string dir : {"NEXT", "Next", "next ", " prev", "up", ""}) {
    const auto st = send_slide(fake.key_injector, dir);
    ASSERT_FALSE(st.ok()) << dir;
    EXPECT_EQ(st.error().message, "unknown direction " + dir);
  }
  EXPECT_TRUE(fake.key_injector.taps().empty());
}

TEST(SendSlide, AFailedInjectionFailsWithTheSystemText) {
  platform::fake::FakePlatform fake;
  fake.log.fail("keys.tap 39");
  const auto st = send_slide(fake.key_injector, "next");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "fake failure: keys.tap 39");
}

}  // namespace
}  // namespace zestrel::commands
