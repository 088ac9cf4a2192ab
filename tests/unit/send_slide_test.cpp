#include <gtest/gtest.h>

#include "commands/commands.h"
#include "platform/fake/fake_platform.h"

namespace zestrel::commands {
namespace {

using platform::KeyCode;

TEST(SendSlide, NextAndPrevTapRightAndLeftInOrder) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  EXPECT_EQ(*send_slide(app, "next"), nullptr);
  EXPECT_EQ(*send_slide(app, "prev"), nullptr);
  EXPECT_EQ(*send_slide(app, "next"), nullptr);
  EXPECT_EQ(fake.key_injector.taps(), (std::vector<KeyCode>{KeyCode::Right, KeyCode::Left, KeyCode::Right}));
}

TEST(SendSlide, AnyOtherDirectionFailsWithTheValueAsReceivedAndSendsNothing) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  for (const std::string dir : {"NEXT", "Next", "next ", " prev", "up", ""}) {
    const auto st = send_slide(app, dir);
    ASSERT_FALSE(st.ok()) << dir;
    EXPECT_EQ(st.error().message, "unknown direction " + dir);
  }
  EXPECT_TRUE(fake.key_injector.taps().empty());
}

TEST(SendSlide, AFailedInjectionFailsWithTheSystemText) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  fake.log.fail("keys.tap 39");
  const auto st = send_slide(app, "next");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "fake failure: keys.tap 39");
}

}  // namespace
}  // namespace zestrel::commands
