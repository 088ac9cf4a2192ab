// x11_helper: small X clients for the end-to-end tests of keys, tray and displays.
//
//   x11_helper catch                 opens a window titled "key catcher", takes the focus and prints
//                                    "ready", then one line per key event: "press Right", "release Right"
//   x11_helper press KEYSYM          presses and releases a key through the Xvfb keyboard device, the
//                                    way a person's keyboard does (not through the XTEST device)
//   x11_helper hold KEYSYM MS        the same, releasing the key only after MS milliseconds
//   x11_helper fullscreen X Y W H    opens a window titled "slideshow" on that rectangle, asks the
//                                    window manager for full screen, activates it and prints "ready"
//   x11_helper owner SELECTION       prints the window that owns the selection (0 when none), e.g.
//                                    _NET_WM_CM_S0, the compositing manager's on screen 0
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* open_display() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    std::exit(2);
  }
  return dpy;
}

// Asks the window manager to activate w (EWMH), as a pager would.
void activate(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(dpy);
}

Window active_window(Display* dpy) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return w;
}

Window make_window(Display* dpy, const char* title, int x, int y, int w, int h) {
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, 0,
                                   WhitePixel(dpy, DefaultScreen(dpy)));
  XStoreName(dpy, win, title);
  XClassHint hint{const_cast<char*>("x11_helper"), const_cast<char*>("X11Helper")};
  XSetClassHint(dpy, win, &hint);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x, size.y = y, size.width = w, size.height = h;
  XSetWMNormalHints(dpy, win, &size);
  return win;
}

void wait_until_active(Display* dpy, Window win) {
  for (int i = 0; i < 200 && active_window(dpy) != win; ++i) {
    if (i % 20 == 0) activate(dpy, win);
    struct timespec ts{0, 50'000'000};
    nanosleep(&ts, nullptr);
  }
}

int catch_keys() {
  Display* dpy = open_display();
  Window win = make_window(dpy, "key catcher", 100, 100, 300, 200);
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  wait_until_active(dpy, win);
  Window focus;
  int revert;
  for (int i = 0; i < 200; ++i) {
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == win) break;
    struct timespec ts{0, 50'000'000};
    nanosleep(&ts, nullptr);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    const KeySym sym = XLookupKeysym(&e.xkey, 0);
    const char* name = XKeysymToString(sym);
    std::printf("%s %s\n", e.type == KeyPress ? "press" : "release", name ? name : "?");
    std::fflush(stdout);
  }
}

// Presses a key through the Xvfb keyboard device and releases it after hold_ms (0: at once).
int press(const char* keysym_name, int hold_ms = 0) {
  Display* dpy = open_display();
  const KeySym sym = XStringToKeysym(keysym_name);
  const KeyCode code = sym ? XKeysymToKeycode(dpy, sym) : 0;
  if (!code) {
    std::fprintf(stderr, "no key for %s\n", keysym_name);
    return 2;
  }
  int n = 0;
  XDeviceInfo* devices = XListInputDevices(dpy, &n);
  XID id = 0;
  for (int i = 0; i < n; ++i)
    if (devices[i].use == IsXExtensionKeyboard && devices[i].name && std::strcmp(devices[i].name, "Xvfb keyboard") == 0)
      id = devices[i].id;
  if (devices) XFreeDeviceList(devices);
  if (!id) {
    std::fprintf(stderr, "no Xvfb keyboard device\n");
    return 2;
  }
  XDevice* device = XOpenDevice(dpy, id);
  if (!device) {
    std::fprintf(stderr, "cannot open the Xvfb keyboard\n");
    return 2;
  }
  XTestFakeDeviceKeyEvent(dpy, device, code, True, nullptr, 0, CurrentTime);
  if (hold_ms > 0) {
    XSync(dpy, False);
    struct timespec ts{hold_ms / 1000, (hold_ms % 1000) * 1'000'000L};
    nanosleep(&ts, nullptr);
  }
  XTestFakeDeviceKeyEvent(dpy, device, code, False, nullptr, 0, CurrentTime);
  XSync(dpy, False);
  XCloseDevice(dpy, device);
  XCloseDisplay(dpy);
  return 0;
}

int fullscreen(int x, int y, int w, int h) {
  Display* dpy = open_display();
  Window win = make_window(dpy, "slideshow", x, y, w, h);
  Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&full), 1);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  wait_until_active(dpy, win);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
  }
}

int selection_owner(const char* name) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  std::printf("%lu\n", static_cast<unsigned long>(XGetSelectionOwner(dpy, XInternAtom(dpy, name, False))));
  XCloseDisplay(dpy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "catch") return catch_keys();
  if (mode == "press" && argc == 3) return press(argv[2]);
  if (mode == "hold" && argc == 4) return press(argv[2], std::atoi(argv[3]));
  if (mode == "owner" && argc == 3) return selection_owner(argv[2]);
  if (mode == "fullscreen" && argc == 6) return fullscreen(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: x11_helper catch | press KEYSYM | hold KEYSYM MS | fullscreen X Y W H | owner SELECTION\n");
  return 2;
}
