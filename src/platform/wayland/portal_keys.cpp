#include "platform/wayland/portal_keys.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <utility>

namespace zestrel::platform::wayland {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;      // device type bit
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr int kCallTimeoutMs = 2000;

// The portal's answer to a request: 0 granted, 1 cancelled by the user, 2 anything else.
constexpr std::uint32_t kResponseOther = 2;

std::string read_token(const std::string& file) {
  if (file.empty()) return {};
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return {};
  std::string token(text, length);
  g_free(text);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return token;
}

// Written beside the old file and renamed over it; readable by the user alone from the start.
bool write_token(const std::string& file, const std::string& token) {
  if (file.empty()) return false;
  gchar* dir = g_path_get_dirname(file.c_str());
  const bool made = g_mkdir_with_parents(dir, 0700) == 0;
  g_free(dir);
  if (!made) return false;
  const std::string temp = file + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, token.data(), token.size()) == ssize_t(token.size());
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

const char* portal_state_name(PortalState state) {
  switch (state) {
    case PortalState::Idle: return "idle";
    case PortalState::Asking: return "asking";
    case PortalState::Granted: return "granted";
    case PortalState::Refused: return "refused";
    case PortalState::Absent: return "absent";
  }
  return "absent";
}

std::optional<std::uint32_t> remote_desktop_portal_version(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

std::string default_portal_token_file() {
  gchar* path = g_build_filename(g_get_user_config_dir(), "zestrel", "remote-desktop-token", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

struct PortalKeys::Impl {
  using OnResponse = std::function<void(std::uint32_t code, GVariant* results)>;

  // One request in flight: the Response signal on its object path.
  struct Pending {
    Impl* impl = nullptr;
    std::string path;
    guint subscription = 0;
    OnResponse then;
    bool done = false;
  };

  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string token_file;
  OnState on_state;
  PortalState state = PortalState::Idle;
  std::uint32_t version = 0;
  std::string portal_owner;  // the portal's unique name: the only sender whose answers count
  std::string session;
  guint session_closed = 0;
  std::list<Pending> pending;
  unsigned counter = 0;

  ~Impl() {
    g_cancellable_cancel(cancellable);
    for (auto& p : pending)
      if (p.subscription) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    if (session_closed) g_dbus_connection_signal_unsubscribe(bus, session_closed);
    if (!session.empty())
      g_dbus_connection_call(bus, portal_owner.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    g_object_unref(cancellable);
    if (bus) g_object_unref(bus);
  }

  void set_state(PortalState next) {
    if (state == next) return;
    state = next;
    if (on_state) on_state(next);
  }

  // The path the portal gives a request made with this token: /…/request/<our unique name without
  // its colon, dots as underscores>/<token>.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  std::string next_token() { return "zestrel" + std::to_string(++counter) + "_" + std::to_string(g_random_int()); }

  void watch(Pending& p, const std::string& path) {
    if (p.subscription) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    p.path = path;
    p.subscription = g_dbus_connection_signal_subscribe(bus, portal_owner.c_str(), "org.freedesktop.portal.Request",
                                                        "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        on_response, &p, nullptr);
  }

  void finish(Pending& p, std::uint32_t code, GVariant* results) {
    if (p.done) return;
    p.done = true;
    if (p.subscription) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    p.subscription = 0;
    // The entry stays (a handful per run): the call's own reply may still be on its way to it.
    OnResponse then = std::move(p.then);
    then(code, results);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    std::uint32_t code = kResponseOther;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    p->impl->finish(*p, code, results);
    g_variant_unref(results);
  }

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the Impl is gone
    }
    auto* p = static_cast<Pending*>(data);
    if (!reply && p->done) {
      g_error_free(error);
      return;
    }
    if (!reply) {
      g_error_free(error);
      p->impl->finish(*p, kResponseOther, nullptr);
      return;
    }
    // Portals older than the handle tokens answer with a path of their own choosing.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (!p->done && p->path != handle) p->impl->watch(*p, handle);
    g_variant_unref(reply);
  }

  // Calls a RemoteDesktop method whose answer comes as a Response signal. params gets the
  // request's handle token and returns the call's parameters.
  void request(const char* method, const std::function<GVariant*(const std::string&)>& params, OnResponse then) {
    const std::string token = next_token();
    Pending& p = pending.emplace_back();
    p.impl = this;
    p.then = std::move(then);
    // Listening before asking, so the answer cannot come first.
    watch(p, request_path(token));
    g_dbus_connection_call(bus, portal_owner.c_str(), kPortalPath, kRemoteDesktop, method, params(token),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable, on_call_done, &p);
  }

  static void add(GVariantBuilder& b, const char* key, GVariant* value) {
    g_variant_builder_add(&b, "{sv}", key, value);
  }

  void begin() {
    auto found = remote_desktop_portal_version(bus);
    if (!found) return set_state(PortalState::Absent);
    version = *found;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kPortalName),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (!owner) return set_state(PortalState::Absent);
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    portal_owner = name;
    g_variant_unref(owner);
    set_state(PortalState::Asking);
    request("CreateSession",
            [this](const std::string& token) {
              GVariantBuilder b;
              g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
              add(b, "handle_token", g_variant_new_string(token.c_str()));
              add(b, "session_handle_token", g_variant_new_string(next_token().c_str()));
              return g_variant_new("(a{sv})", &b);
            },
            [this](std::uint32_t code, GVariant* results) {
              const gchar* handle = nullptr;
              if (code != 0 || !results ||
                  !(g_variant_lookup(results, "session_handle", "&s", &handle) ||
                    g_variant_lookup(results, "session_handle", "&o", &handle)) ||
                  !g_variant_is_object_path(handle))
                return set_state(PortalState::Refused);
              session = handle;
              session_closed = g_dbus_connection_signal_subscribe(
                  bus, portal_owner.c_str(), "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr,
                  G_DBUS_SIGNAL_FLAGS_NONE,
                  [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                    // The user or the desktop ended the session: no more keys until the next start.
                    static_cast<Impl*>(data)->set_state(PortalState::Refused);
                  },
                  this, nullptr);
              select_devices();
            });
  }

  void select_devices() {
    request("SelectDevices",
            [this](const std::string& token) {
              GVariantBuilder b;
              g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
              add(b, "handle_token", g_variant_new_string(token.c_str()));
              add(b, "types", g_variant_new_uint32(kKeyboard));
              // Keeping the answer came with the portal's version 2.
              if (version >= 2) {
                add(b, "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
                const std::string kept = read_token(token_file);
                if (!kept.empty()) add(b, "restore_token", g_variant_new_string(kept.c_str()));
              }
              return g_variant_new("(oa{sv})", session.c_str(), &b);
            },
            [this](std::uint32_t code, GVariant*) {
              if (code != 0) return set_state(PortalState::Refused);
              start_session();
            });
  }

  void start_session() {
    request("Start",
            [this](const std::string& token) {
              GVariantBuilder b;
              g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
              add(b, "handle_token", g_variant_new_string(token.c_str()));
              return g_variant_new("(osa{sv})", session.c_str(), "", &b);
            },
            [this](std::uint32_t code, GVariant* results) {
              std::uint32_t devices = 0;
              if (code != 0 || !results || !g_variant_lookup(results, "devices", "u", &devices) ||
                  !(devices & kKeyboard))
                return set_state(PortalState::Refused);
              const gchar* restore = nullptr;
              if (g_variant_lookup(results, "restore_token", "&s", &restore) && restore && *restore)
                write_token(token_file, restore);
              set_state(PortalState::Granted);
            });
  }

  Status notify_key(std::uint32_t code, bool pressed) {
    GError* error = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, portal_owner.c_str(), kPortalPath, kRemoteDesktop, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", session.c_str(), &options, gint32(code), pressed ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return failed("the desktop's remote-desktop portal refused the synthesised keystroke");
    }
    g_variant_unref(reply);
    return {};
  }
};

PortalKeys::PortalKeys(GDBusConnection* bus, std::string token_file) : impl_(std::make_unique<Impl>()) {
  impl_->bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  impl_->token_file = std::move(token_file);
}

PortalKeys::~PortalKeys() = default;

PortalState PortalKeys::state() const { return impl_->state; }

void PortalKeys::start(OnState on_state) {
  if (impl_->state != PortalState::Idle) return;
  impl_->on_state = std::move(on_state);
  impl_->begin();
}

Status PortalKeys::tap(std::uint32_t evdev_code, bool shift) {
  switch (impl_->state) {
    case PortalState::Granted: break;
    case PortalState::Asking: return unavailable("the desktop is still asking whether the phone may press keys");
    case PortalState::Refused: return unavailable("the desktop did not allow the phone to press keys");
    case PortalState::Idle:
    case PortalState::Absent: return unavailable("this Wayland compositor offers no way to send keys");
  }
  // The calls go in order on one connection; the portal passes them on in that order.
  const std::pair<std::uint32_t, bool> steps[] = {
      {KEY_LEFTSHIFT, true}, {evdev_code, true}, {evdev_code, false}, {KEY_LEFTSHIFT, false}};
  for (const auto& [code, pressed] : steps) {
    if (!shift && code == KEY_LEFTSHIFT) continue;
    if (auto st = impl_->notify_key(code, pressed); !st) {
      // A key left down would repeat: let it go before reporting.
      if (pressed) ignore(impl_->notify_key(code, false));
      if (shift && code != KEY_LEFTSHIFT) ignore(impl_->notify_key(KEY_LEFTSHIFT, false));
      return st;
    }
  }
  return {};
}

}  // namespace zestrel::platform::wayland
