// Whether the window system composites windows. A transparent window needs it: where no compositing
// manager runs (an X11 screen whose _NET_WM_CM_S<n> selection has no owner), its transparent pixels
// show black over everything below.
#pragma once

#include <functional>

namespace zestrel::platform {

class Compositing {
 public:
  virtual ~Compositing() = default;

  // Main thread.
  virtual bool composited() = 0;
  // Main thread. The handler runs on the main thread whenever compositing starts or stops; a later
  // call replaces it.
  using ChangeHandler = std::function<void(bool composited)>;
  virtual void set_change_handler(ChangeHandler handler) = 0;
};

}  // namespace zestrel::platform
