#include "platform/gtk/x11_inject.h"

// Extension headers that use Xlib's Status macro come before x11_headers.h, which removes it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/gtk/x11_headers.h"
#include "platform/gtk/x11_keysyms.h"

namespace zestrel::platform::gtk {

X11KeyInjector::~X11KeyInjector() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

Status X11KeyInjector::tap(KeyCode key, bool shift) {
  // A connection of our own, opened on first use (the main thread is the only caller).
  if (!display_) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return unavailable("cannot open the X display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(dpy);
      return unavailable("the X server has no XTEST extension");
    }
    display_ = dpy;
  }
  auto* dpy = static_cast<Display*>(display_);
  // The only events this connection receives are keyboard mapping changes; take them in so that
  // the keysym lookup below follows the current layout.
  while (XPending(dpy)) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
  const unsigned long keysym = keysym_for(key);
  const ::KeyCode code = keysym ? XKeysymToKeycode(dpy, keysym) : 0;
  if (code == 0) return failed("the keyboard has no key for this keystroke");
  const ::KeyCode shift_code = shift ? XKeysymToKeycode(dpy, XK_Shift_L) : 0;
  if (shift && shift_code == 0) return failed("the keyboard has no Shift key");
  // Every press and release in one request batch, flushed together: nothing can come between them.
  bool sent = true;
  if (shift) sent &= XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime) != 0;
  sent &= XTestFakeKeyEvent(dpy, code, True, CurrentTime) != 0;
  sent &= XTestFakeKeyEvent(dpy, code, False, CurrentTime) != 0;
  if (shift) sent &= XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime) != 0;
  XSync(dpy, False);
  if (!sent) return failed("the X server refused the synthesised keystroke");
  return {};
}

}  // namespace zestrel::platform::gtk
