// Start at login on freedesktop desktops: the autostart entry's file, its text and its Exec quoting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/xdg_autostart.h"

namespace zestrel::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct XdgAutostartTest : testing::Test {
  fs::path home;
  void SetUp() override {
    char tmpl[] = "/tmp/zestrel-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
  }
  void TearDown() override { fs::remove_all(home); }
};

TEST_F(XdgAutostartTest, TurningOnWritesTheEntryAndTurningOffRemovesIt) {
  XdgAutostart a(home / "config", "app.zestrel.desktop", "/opt/Zestrel 1/zestrel");
  const fs::path entry = home / "config/autostart/app.zestrel.desktop.desktop";
  EXPECT_EQ(a.entry_path(), entry);
  EXPECT_FALSE(a.enabled());
  EXPECT_TRUE(a.set_enabled(false).ok());  // off while off is fine

  ASSERT_TRUE(a.set_enabled(true).ok());
  EXPECT_TRUE(a.enabled());
  const std::string text = read(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Zestrel\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Zestrel 1/zestrel\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=app.zestrel.desktop\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(entry.string() + ".part"));
  ASSERT_TRUE(a.set_enabled(true).ok());  // on again rewrites the same entry
  EXPECT_EQ(read(entry), text);

  ASSERT_TRUE(a.set_enabled(false).ok());
  EXPECT_FALSE(a.enabled());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(home / "config/autostart"));
}

TEST_F(XdgAutostartTest, AnEntryTheDesktopTurnedOffCountsAsOff) {
  XdgAutostart a(home, "app.zestrel.desktop", "/usr/bin/zestrel");
  ASSERT_TRUE(a.set_enabled(true).ok());
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(a.entry_path()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/zestrel\n" << line << "\n";
    EXPECT_FALSE(a.enabled()) << line;
  }
}

TEST_F(XdgAutostartTest, FailuresAreReportedAndChangeNothing) {
  XdgAutostart none({}, "app.zestrel.desktop", "/usr/bin/zestrel");
  EXPECT_FALSE(none.enabled());
  EXPECT_EQ(none.set_enabled(true).error().kind, ErrorKind::Unavailable);

  // A file where the autostart folder should be.
  std::ofstream(home / "autostart") << "not a folder";
  XdgAutostart blocked(home, "app.zestrel.desktop", "/usr/bin/zestrel");
  const auto st = blocked.set_enabled(true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find((home / "autostart").string()), std::string::npos) << st.error().message;
  EXPECT_FALSE(blocked.enabled());
}

TEST(DesktopExecArgument, QuotesAndEscapesWhatTheEntryFormatReserves) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/zestrel", "/usr/bin/zestrel"},
      {"/home/a b/zestrel", "\"/home/a b/zestrel\""},
      {"/x/100%/zestrel", "/x/100%%/zestrel"},
      {"/x/$HOME/z", "\"/x/\\\\$HOME/z\""},
      {"/x/\"q\"/z", "\"/x/\\\\\"q\\\\\"/z\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"", "\"\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(desktop_exec_argument(in), want) << in;
}

TEST(XdgConfigHome, FollowsXdgConfigHomeThenHome) {
  const char* saved_x = std::getenv("XDG_CONFIG_HOME");
  const char* saved_h = std::getenv("HOME");
  const std::string keep_x = saved_x ? saved_x : "", keep_h = saved_h ? saved_h : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(xdg_config_home(), fs::path("/cfg"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(xdg_config_home(), fs::path("/home/u/.config"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(xdg_config_home(), fs::path());
  if (saved_x) setenv("XDG_CONFIG_HOME", keep_x.c_str(), 1);
  if (saved_h) setenv("HOME", keep_h.c_str(), 1);
}

}  // namespace
}  // namespace zestrel::platform
