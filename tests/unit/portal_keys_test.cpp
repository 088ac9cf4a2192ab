// The conversation with the desktop's RemoteDesktop portal, against a stand-in portal on a private
// session bus (a dbus-daemon of the test's own): the questions asked and in which order, the answer
// kept where the portal allows it (a file readable by the user alone), refusals, a portal that
// cannot keep answers, no portal at all, and the keys sent once allowed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/portal_keys.h"

namespace zestrel::platform::wayland {
namespace {

constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The portal as GNOME's answers it: every request answered with a Response signal on the path the
// caller's handle token names, on a thread and main context of its own.
struct FakePortal {
  // How it answers.
  std::uint32_t version = 2;
  std::uint32_t start_response = 0;  // 0 allowed, 1 cancelled by the user
  std::uint32_t devices = 1;         // what the user allowed: 1 keyboard
  std::string restore_token = "token-1";

  // What it saw.
  std::mutex mutex;
  std::vector<std::string> methods;
  std::string select_options;  // the SelectDevices options, printed
  std::string start_session;
  std::vector<std::pair<int, unsigned>> keys;

  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  void run() {
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    thread = std::thread([&] {
      context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop = g_main_loop_new(context, FALSE);
      // A connection of its own, not the process's shared one that the code under test uses.
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GDBusConnection* own = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
      g_dbus_connection_register_object(own, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The previous test's portal may still be letting the name go.
      for (int i = 0; i < 250; ++i) {
        GVariant* r = g_dbus_connection_call_sync(own, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (r) g_variant_get(r, "(u)", &answer), g_variant_unref(r);
        if (answer == 1) break;  // the primary owner
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      {
        std::lock_guard lock(ready_mutex);
        ready = true;
      }
      ready_cv.notify_all();
      g_main_loop_run(loop);
      g_dbus_connection_close_sync(own, nullptr, nullptr);
      g_object_unref(own);
      g_dbus_node_info_unref(node);
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    std::unique_lock lock(ready_mutex);
    ready_cv.wait(lock, [&] { return ready; });
  }

  ~FakePortal() {
    if (!thread.joinable()) return;
    g_main_loop_quit(loop);
    thread.join();
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer data) {
    return g_variant_new_uint32(static_cast<FakePortal*>(data)->version);
  }

  static std::string token_of(GVariant* options) {
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    return token;
  }

  static void respond(GDBusConnection* c, const gchar* sender, const std::string& token, std::uint32_t code,
                      GVariant* results, GDBusMethodInvocation* invocation) {
    std::string id = sender + 1;
    for (char& ch : id)
      if (ch == '.') ch = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + id + "/" + token;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_emit_signal(c, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  static void on_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    std::lock_guard lock(self->mutex);
    const std::string name = method;
    if (name != "NotifyKeyboardKeycode") self->methods.push_back(name);
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(params, 0);
      g_variant_dict_insert(&results, "session_handle", "s", "/org/freedesktop/portal/desktop/session/1_1/s1");
      respond(c, sender, token_of(options), 0, g_variant_dict_end(&results), invocation);
      g_variant_unref(options);
    } else if (name == "SelectDevices") {
      GVariant* options = g_variant_get_child_value(params, 1);
      // The options but the random handle token, printed in a stable order.
      std::uint32_t u = 0;
      const gchar* s = nullptr;
      std::string printed;
      if (g_variant_lookup(options, "types", "u", &u)) printed += "types=" + std::to_string(u) + " ";
      if (g_variant_lookup(options, "persist_mode", "u", &u)) printed += "persist_mode=" + std::to_string(u) + " ";
      if (g_variant_lookup(options, "restore_token", "&s", &s)) printed += std::string("restore_token=") + s + " ";
      self->select_options = printed;
      respond(c, sender, token_of(options), 0, g_variant_dict_end(&results), invocation);
      g_variant_unref(options);
    } else if (name == "Start") {
      const gchar* session = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      g_variant_get(params, "(&o&s@a{sv})", &session, &parent, &options);
      self->start_session = session;
      if (self->start_response == 0) {
        g_variant_dict_insert(&results, "devices", "u", self->devices);
        if (self->version >= 2) g_variant_dict_insert(&results, "restore_token", "s", self->restore_token.c_str());
      }
      respond(c, sender, token_of(options), self->start_response, g_variant_dict_end(&results), invocation);
      g_variant_unref(options);
    } else {
      gint32 code = 0;
      guint32 state = 0;
      g_variant_get(params, "(&o@a{sv}iu)", nullptr, nullptr, &code, &state);
      self->keys.emplace_back(code, state);
      g_variant_dict_clear(&results);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

class PortalKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zestrel-portal-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    token_file_ = (dir_ / "zestrel" / "remote-desktop-token").string();
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(connection_);
  }
  void TearDown() override {
    g_object_unref(connection_);
    std::filesystem::remove_all(dir_);
  }

  // Runs the conversation to its end: the states it went through.
  std::vector<PortalState> converse(PortalKeys& keys) {
    std::vector<PortalState> seen;
    keys.start([&](PortalState s) { seen.push_back(s); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keys.state() == PortalState::Asking && std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
  }

  std::string kept() const {
    gchar* text = nullptr;
    if (!g_file_get_contents(token_file_.c_str(), &text, nullptr, nullptr)) return "";
    std::string out = text;
    g_free(text);
    return out;
  }

  static GTestDBus* bus_;
  std::filesystem::path dir_;
  std::string token_file_;
  GDBusConnection* connection_ = nullptr;
};

GTestDBus* PortalKeysTest::bus_ = nullptr;

TEST_F(PortalKeysTest, AllowedOnceTheAnswerIsKeptAndOfferedAtTheNextStart) {
  FakePortal portal;
  portal.run();
  {
    PortalKeys keys(connection_, token_file_);
    EXPECT_EQ(converse(keys), (std::vector{PortalState::Asking, PortalState::Granted}));
    std::lock_guard lock(portal.mutex);
    EXPECT_EQ(portal.methods, (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
    EXPECT_EQ(portal.select_options, "types=1 persist_mode=2 ");
    EXPECT_EQ(portal.start_session, "/org/freedesktop/portal/desktop/session/1_1/s1");
  }
  EXPECT_EQ(kept(), "token-1");
  struct stat st = {};
  ASSERT_EQ(::stat(token_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start offers the kept answer; the portal's new token replaces it.
  portal.restore_token = "token-2";
  PortalKeys again(connection_, token_file_);
  EXPECT_EQ(converse(again).back(), PortalState::Granted);
  {
    std::lock_guard lock(portal.mutex);
    EXPECT_EQ(portal.select_options, "types=1 persist_mode=2 restore_token=token-1 ");
  }
  EXPECT_EQ(kept(), "token-2");
}

TEST_F(PortalKeysTest, KeysGoAsKeycodesWithShiftAroundTheKeyWhenAsked) {
  FakePortal portal;
  portal.run();
  PortalKeys keys(connection_, token_file_);
  ASSERT_EQ(converse(keys).back(), PortalState::Granted);
  ASSERT_TRUE(keys.tap(KEY_F5, true));
  ASSERT_TRUE(keys.tap(KEY_RIGHT, false));
  std::lock_guard lock(portal.mutex);
  EXPECT_EQ(portal.keys, (std::vector<std::pair<int, unsigned>>{
                             {KEY_LEFTSHIFT, 1}, {KEY_F5, 1}, {KEY_F5, 0}, {KEY_LEFTSHIFT, 0}, {KEY_RIGHT, 1}, {KEY_RIGHT, 0}}));
}

TEST_F(PortalKeysTest, ARefusalOrAnAnswerWithoutTheKeyboardLeavesTheKeysOffAndKeepsNothing) {
  struct Case {
    std::uint32_t response, devices;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{0, 2 /* a pointer only */}}) {
    SCOPED_TRACE(std::to_string(c.response) + "/" + std::to_string(c.devices));
    FakePortal portal;
    portal.start_response = c.response;
    portal.devices = c.devices;
    portal.run();
    PortalKeys keys(connection_, token_file_);
    EXPECT_EQ(converse(keys), (std::vector{PortalState::Asking, PortalState::Refused}));
    const auto st = keys.tap(KEY_RIGHT, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "the desktop did not allow the phone to press keys");
    std::lock_guard lock(portal.mutex);
    EXPECT_TRUE(portal.keys.empty());
    EXPECT_FALSE(std::filesystem::exists(token_file_));
  }
}

TEST_F(PortalKeysTest, APortalThatCannotKeepAnswersIsAskedWithoutAndAKeptTokenStaysUnused) {
  std::filesystem::create_directories(dir_ / "zestrel");
  ASSERT_TRUE(g_file_set_contents(token_file_.c_str(), "old", -1, nullptr));
  FakePortal portal;
  portal.version = 1;
  portal.run();
  PortalKeys keys(connection_, token_file_);
  EXPECT_EQ(converse(keys).back(), PortalState::Granted);
  std::lock_guard lock(portal.mutex);
  EXPECT_EQ(portal.select_options, "types=1 ");
  EXPECT_EQ(kept(), "old");
}

TEST_F(PortalKeysTest, WithoutAPortalTheRouteIsAbsentAndNothingIsAsked) {
  EXPECT_FALSE(remote_desktop_portal_version(connection_));
  PortalKeys keys(connection_, token_file_);
  EXPECT_EQ(converse(keys), (std::vector{PortalState::Absent}));
  EXPECT_FALSE(keys.tap(KEY_RIGHT, false));
  EXPECT_FALSE(std::filesystem::exists(token_file_));
}

}  // namespace
}  // namespace zestrel::platform::wayland
