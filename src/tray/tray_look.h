#pragma once

namespace zestrel::tray {

// The tray icon's three appearances (tray.h gives their images and tooltips).
enum class TrayLook { Waiting, Connected, Offline };

}  // namespace zestrel::tray
