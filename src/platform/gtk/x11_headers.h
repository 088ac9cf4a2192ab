// Xlib for the X11 files of this backend. Xlib defines Status as a macro, which would clash with
// platform::Status: include X11 headers through this file, after it the macro is gone.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#undef Status
