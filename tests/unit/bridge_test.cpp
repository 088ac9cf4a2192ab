// The bridge's checks on the fake backend: refusals name the argument and the command and run no
// command code; accepted calls reach the commands; page events go to every page.
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "lib/bridge.h"
#include "lib/windows.h"
#include "platform/fake/fake_platform.h"

namespace zestrel {
namespace {

using platform::KeyCode;
using platform::fake::FakePlatform;

struct BridgeFixture : ::testing::Test {
  FakePlatform fake;
  App app{fake.platform()};
  Bridge bridge{app, commands::host_commands()};

  platform::PageAnswer post(const std::string& json, const std::string& label = "overlay") {
    return bridge.handle({label, json});
  }
  std::string last_status() {
    std::lock_guard lock(app.status.mutex);
    return app.status.last_status;
  }
};

TEST_F(BridgeFixture, RefusesBadCallsWithTheArgumentAndCommandAndRunsNothing) {
  struct Case {
    const char* message;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","command":"send_slide","args":{}})", {"send_slide", "dir"}},
      {R"({"kind":"invoke","command":"send_slide","args":{"dir":5}})", {"send_slide", "dir"}},
      {R"({"kind":"invoke","command":"send_slide","args":{"dir":null}})", {"send_slide", "dir"}},
      {R"({"kind":"invoke","command":"send_slide"})", {"send_slide", "dir"}},
      {R"({"kind":"invoke","command":"set_status","args":{"status":"paired"}})", {"set_status", "multi"}},
      {R"({"kind":"invoke","command":"set_status","args":{"status":"paired","multi":"true"}})", {"set_status", "multi"}},
      {R"({"kind":"invoke","command":"set_status","args":{"status":1,"multi":false}})", {"set_status", "status"}},
      {R"({"kind":"invoke","command":"set_status","args":{"multi":false}})", {"set_status", "status"}},
      {R"({"kind":"invoke","command":"set_status","args":[]})", {"set_status"}},
      {R"({"kind":"invoke","command":"quit","args":{}})", {"quit"}},
      {R"({"kind":"invoke","args":{}})", {"command"}},
      {R"({"kind":"shout"})", {"shout"}},
      {R"(not json)", {"malformed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto answer = post(c.message);
    EXPECT_FALSE(answer.ok);
    for (const auto& word : c.mentions) EXPECT_NE(answer.text.find(word), std::string::npos) << answer.text;
  }
  EXPECT_EQ(last_status(), "connecting");
  EXPECT_TRUE(fake.key_injector.taps().empty());
  EXPECT_TRUE(fake.pages.delivered().empty());
}

TEST_F(BridgeFixture, SendSlideMapsDirectionsAndRefusesAnythingElseExactly) {
  EXPECT_EQ(post(R"({"kind":"invoke","command":"send_slide","args":{"dir":"next"}})").text, "null");
  EXPECT_EQ(post(R"({"kind":"invoke","command":"send_slide","args":{"dir":"prev","extra":1}})").text, "null");
  EXPECT_EQ(fake.key_injector.taps(), (std::vector<KeyCode>{KeyCode::Right, KeyCode::Left}));

  for (const std::string dir : {"NEXT", "Next", "next ", "up", ""}) {
    const auto answer = post(R"({"kind":"invoke","command":"send_slide","args":{"dir":")" + dir + R"("}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "unknown direction " + dir);
  }
  EXPECT_EQ(fake.key_injector.taps().size(), 2u);

  // A failed injection is the command's error.
  fake.log.fail("keys.tap 39");
  const auto failed = post(R"({"kind":"invoke","command":"send_slide","args":{"dir":"next"}})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "fake failure: keys.tap 39");
}

TEST_F(BridgeFixture, SetStatusRecordsTheWordAndAnswersNull) {
  for (const std::string word : {"waiting", "paired", "foo"}) {
    const auto answer =
        post(R"({"kind":"invoke","command":"set_status","args":{"status":")" + word + R"(","multi":true}})", "pairing");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(last_status(), word);
  }
}

TEST_F(BridgeFixture, PageEventsGoToEveryPageWithTheirPayload) {
  ASSERT_TRUE(create_pairing_window(fake.windows).ok());
  ASSERT_TRUE(create_overlay_window(fake.windows, fake.displays).ok());
  EXPECT_EQ(post(R"({"kind":"emit","event":"zestrel://set-keep","payload":{"on":true}})", "pairing").text, "null");
  EXPECT_TRUE(post(R"({"kind":"emit","event":"zestrel://kick-all"})").ok);
  EXPECT_FALSE(post(R"({"kind":"emit","payload":1})").ok);
  using platform::fake::DeliveredEvent;
  EXPECT_EQ(fake.pages.delivered(), (std::vector<DeliveredEvent>{
                                        {"overlay", "zestrel://set-keep", R"({"on":true})"},
                                        {"pairing", "zestrel://set-keep", R"({"on":true})"},
                                        {"overlay", "zestrel://kick-all", "null"},
                                        {"pairing", "zestrel://kick-all", "null"},
                                    }));
}

}  // namespace
}  // namespace zestrel
