/* Test-only X client: makes RandR monitors on an Xvfb screen and keeps them while it runs (RandR
 * drops a client's monitors when the client goes). Arguments: groups of NAME X Y W H, the first
 * one primary. Writes "ready" once they exist. Wine reads them as Xinerama heads (UseXRandR=N). */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 1) % 5 != 0) {
    fprintf(stderr, "usage: x11_monitors NAME X Y W H [NAME X Y W H ...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  for (int i = 1; i + 4 < argc; i += 5) {
    const int first = i == 1;
    /* The primary monitor takes the screen's output; the others have none. */
    XRRMonitorInfo* m = XRRAllocateMonitor(d, first && res && res->noutput > 0 ? 1 : 0);
    if (first && res && res->noutput > 0) m->outputs[0] = res->outputs[0];
    m->name = XInternAtom(d, argv[i], False);
    m->x = atoi(argv[i + 1]);
    m->y = atoi(argv[i + 2]);
    m->width = atoi(argv[i + 3]);
    m->height = atoi(argv[i + 4]);
    m->mwidth = m->width / 4;
    m->mheight = m->height / 4;
    m->primary = first;
    m->automatic = False;
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}
