#include "platform/wayland/wayland_inject.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/portal_keys.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace zestrel::platform::wayland {

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  org_kde_kwin_fake_input* fake_input = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  const std::string iface = interface;
  if (iface == wl_seat_interface.name && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name) {
    g->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (iface == org_kde_kwin_fake_input_interface.name && version >= 4) {
    g->fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}

const wl_registry_listener kRegistry = {on_global, [](void*, wl_registry*, uint32_t) {}};

std::uint32_t now_ms() {
  using namespace std::chrono;
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The default keymap (the XKB_DEFAULT_* variables, else "us") in a sealed memory file, and the
// modifier mask of its Shift.
int keymap_file(std::uint32_t& size, std::uint32_t& shift_mask) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return -1;
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  int fd = -1;
  if (keymap) {
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    shift_mask = shift == XKB_MOD_INVALID ? 0 : 1u << shift;
  }
  if (text) {
    size = std::uint32_t(std::strlen(text) + 1);
    fd = memfd_create("zestrel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && ::write(fd, text, size) != ssize_t(size)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    free(text);
  }
  if (keymap) xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return fd;
}

}  // namespace

WaylandKeyInjector::~WaylandKeyInjector() { close(); }

void WaylandKeyInjector::close() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
  if (fake_input_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fake_input_));
  if (seat_) wl_seat_destroy(seat_);
  if (display_) wl_display_disconnect(display_);
  keyboard_ = nullptr;
  manager_ = nullptr;
  fake_input_ = nullptr;
  seat_ = nullptr;
  display_ = nullptr;
}

Status WaylandKeyInjector::prepare() {
  if (route_ == KeyRoute::None) return unavailable("this Wayland compositor offers no way to send keys");
  if (route_ == KeyRoute::RemoteDesktopPortal || display_) return {};
  display_ = wl_display_connect(nullptr);
  if (!display_) return unavailable("cannot connect to the Wayland compositor");
  Globals g;
  wl_registry* registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display_);
  wl_registry_destroy(registry);
  seat_ = g.seat;
  manager_ = g.manager;
  fake_input_ = g.fake_input;

  if (route_ == KeyRoute::VirtualKeyboard) {
    if (!seat_ || !manager_) {
      close();
      return unavailable("the compositor no longer offers a virtual keyboard");
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    std::uint32_t size = 0;
    const int fd = keymap_file(size, shift_mask_);
    if (fd < 0) {
      close();
      return failed("cannot build a keymap for the virtual keyboard");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    ::close(fd);
  } else {
    if (!fake_input_) {
      close();
      return unavailable("KWin does not offer its fake input to this program (its desktop entry is not installed)");
    }
    org_kde_kwin_fake_input_authenticate(fake_input_, "Zestrel", "Prep\u00ednanie sn\u00edmok z mobilu");
  }
  if (wl_display_roundtrip(display_) < 0) {
    close();
    return failed("the compositor refused the keyboard");
  }
  return send(KEY_LEFTSHIFT, false);
}

Status WaylandKeyInjector::send(std::uint32_t code, bool shift) {
  // Press and release in one flush: nothing comes between them on this connection.
  if (keyboard_) {
    // A virtual keyboard's modifiers are what it says they are: Shift's key goes down and its
    // modifier is set, for the key, and both are cleared after it.
    const std::uint32_t t = now_ms();
    if (shift) {
      zwp_virtual_keyboard_v1_key(keyboard_, t, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, shift_mask_, 0, 0, 0);
    }
    zwp_virtual_keyboard_v1_key(keyboard_, t, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, t, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (shift) {
      zwp_virtual_keyboard_v1_key(keyboard_, t, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
  } else if (fake_input_) {
    // KWin keeps the modifier state of its fake keyboard from the keys themselves.
    if (shift) org_kde_kwin_fake_input_keyboard_key(fake_input_, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(fake_input_, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(fake_input_, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (shift) org_kde_kwin_fake_input_keyboard_key(fake_input_, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  if (wl_display_roundtrip(display_) < 0) {
    close();
    return failed("the compositor refused the synthesised keystroke");
  }
  return {};
}

Status WaylandKeyInjector::tap(KeyCode key, bool shift) {
  const std::uint32_t code = evdev_code_for(key);
  if (code == 0) return failed("the keyboard has no key for this keystroke");
  if (route_ == KeyRoute::RemoteDesktopPortal) {
    if (!portal_) return unavailable("this Wayland compositor offers no way to send keys");
    return portal_->tap(code, shift);
  }
  if (auto st = prepare(); !st) return st;
  return send(code, shift);
}

}  // namespace zestrel::platform::wayland
