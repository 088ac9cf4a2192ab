// The Linux desktop backend: GTK 3, WebKitGTK 4.1 and X11. Its state stays private; this header
// carries no window-system type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/assets.h"
#include "platform/platform.h"

namespace zestrel::platform::gtk {

// How WebKit draws transparent windows (gtk_rendering.h): the host's choice, or a forced path.
enum class RenderingSetting { Auto, Composited, Direct };
enum class RenderingPath { Composited, Direct };

// Reads the setting from the value of ZESTREL_RENDERING: "composited" or "direct" force that path;
// anything else (unset, "auto", a typing error) lets the host decide.
RenderingSetting rendering_setting_from(const char* value);

struct GtkPlatformConfig {
  std::vector<std::string> args;                      // the process's command line, program name first
  AssetLookup pages;                                  // served to the webviews
  std::vector<std::vector<std::uint8_t>> icon_pngs;   // the application icon in its sizes
  RenderingSetting rendering = RenderingSetting::Auto;
  std::string desktop_id;                             // names the start-at-login entry; empty: none
};

class GtkPlatform {
 public:
  explicit GtkPlatform(GtkPlatformConfig config);
  ~GtkPlatform();
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  Platform platform();

  // The backend's private parts (gtk_platform_impl.h), for tools built in this tree.
  struct Impl;
  Impl& internals();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zestrel::platform::gtk
