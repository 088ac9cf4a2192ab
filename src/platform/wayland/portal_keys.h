// Slide keys through the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop), the
// route GNOME offers: a remote-desktop session with a keyboard, which the portal asks the user to
// allow. Asked once per start; where the portal can keep the answer (its version 2 and later), the
// restore token it hands back is stored in a file of the user's own (mode 0600) and offered at the
// next start, so the portal may skip its question. The token is never logged.
//
// The conversation runs on the main thread's GLib main context; every call is asynchronous, so the
// program goes on while the portal's dialog is open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace zestrel::platform::wayland {

enum class PortalState {
  Idle,     // not asked yet
  Asking,   // the portal is asking the user (or restoring a kept answer)
  Granted,  // a keyboard is allowed: keys can be sent
  Refused,  // the user said no, or the portal failed; nothing more is asked until the next start
  Absent,   // no RemoteDesktop portal on this session
};

const char* portal_state_name(PortalState state);

// The RemoteDesktop portal's version on the bus, absent when the session has no such portal.
// Synchronous, with a short timeout.
std::optional<std::uint32_t> remote_desktop_portal_version(GDBusConnection* bus);

// Where the restore token is kept: the user's configuration folder's zestrel/remote-desktop-token.
std::string default_portal_token_file();

class PortalKeys {
 public:
  using OnState = std::function<void(PortalState)>;

  // bus: the session bus connection to use (a reference is taken); token_file: where the restore
  // token is kept, empty to keep none.
  PortalKeys(GDBusConnection* bus, std::string token_file);
  ~PortalKeys();
  PortalKeys(const PortalKeys&) = delete;
  PortalKeys& operator=(const PortalKeys&) = delete;

  // Starts the conversation once (later calls do nothing); on_state is called on the main context
  // at every change, the first one (Asking or Absent) before this returns.
  void start(OnState on_state);
  PortalState state() const;

  // One key by its evdev code, with Shift around it when shift is set. Fails unless granted.
  Status tap(std::uint32_t evdev_code, bool shift);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zestrel::platform::wayland
