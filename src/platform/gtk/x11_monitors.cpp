#include "platform/gtk/x11_monitors.h"

#include "platform/gtk/x11_headers.h"

#include <memory>

namespace zestrel::platform::gtk {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A connection of its own for each asking thread (the main thread and the display watcher) keeps
// this usable from any thread without XInitThreads; it stays open, since the watcher asks twice a
// second and connecting costs more than the question.
Display* thread_display() {
  thread_local std::unique_ptr<Display, DisplayCloser> dpy;
  if (!dpy) dpy.reset(XOpenDisplay(nullptr));
  return dpy.get();
}

Result<std::vector<Monitor>> read_monitors() {
  Display* const dpy = thread_display();
  if (!dpy) return unavailable("cannot open the X display");
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) return unavailable("no XRandR extension");
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  if (!info && count != 0) return failed("XRRGetMonitors failed");
  std::vector<Monitor> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Monitor m;
    if (char* name = XGetAtomName(dpy, info[i].name)) {
      m.name = name;
      XFree(name);
    }
    m.x = info[i].x;
    m.y = info[i].y;
    m.width = static_cast<std::uint32_t>(info[i].width);
    m.height = static_cast<std::uint32_t>(info[i].height);
    m.primary = info[i].primary != 0;
    out.push_back(std::move(m));
  }
  if (info) XRRFreeMonitors(info);
  // A fresh X server names no primary output; the first monitor then serves as the primary one.
  bool any_primary = false;
  for (const auto& m : out) any_primary = any_primary || m.primary;
  if (!any_primary && !out.empty()) out.front().primary = true;
  return out;
}

}  // namespace

Result<std::vector<Monitor>> X11Displays::monitors() { return read_monitors(); }

Result<std::optional<Monitor>> X11Displays::primary_monitor() {
  auto list = read_monitors();
  if (!list) return list.error();
  for (const auto& m : *list)
    if (m.primary) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

}  // namespace zestrel::platform::gtk
