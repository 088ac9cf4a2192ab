/* screen_watch: when the screen a person sees changes, for the product benchmark.
 *
 *   screen_watch damage   prints "ready", then one line per damage report of the root window (which
 *                         the compositing manager paints the finished picture into):
 *                         "<wall-clock ms> <x> <y> <width> <height>". The time is the X server's own
 *                         time stamp of the damage, moved onto the wall clock, so a busy reader does
 *                         not make the screen look late. Ends at the end of its input.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double clock_ms(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static Display* open_display(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open the display\n");
    exit(2);
  }
  return dpy;
}

/* The X server stamps events with its monotonic clock in milliseconds, truncated to 32 bits. */
static double server_to_wall(Time stamp) {
  const double mono = clock_ms(CLOCK_MONOTONIC);
  const double wall = clock_ms(CLOCK_REALTIME);
  const uint32_t now32 = (uint32_t)(uint64_t)mono;
  const int32_t behind = (int32_t)(now32 - (uint32_t)stamp); /* how long ago, modulo 2^32 */
  return wall - (mono - (uint64_t)mono) - behind;
}

static int watch_damage(void) {
  Display* dpy = open_display();
  int event_base, error_base;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    fprintf(stderr, "no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XDamageCreate(dpy, root, XDamageReportRawRectangles);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != event_base + XDamageNotify) continue;
      const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&ev;
      printf("%.3f %d %d %d %d\n", server_to_wall(d->timestamp), d->area.x, d->area.y, d->area.width, d->area.height);
    }
    fflush(stdout);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "damage") == 0) return watch_damage();
  fprintf(stderr, "usage: screen_watch damage\n");
  return 2;
}
