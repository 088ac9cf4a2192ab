// The application's identity, fixed in the executable.
#pragma once

#include "platform/shell.h"

namespace zestrel {

inline constexpr const char* kAppId = "app.zestrel.desktop";
inline constexpr const char* kProductName = "Zestrel";
inline constexpr const char* kVersion = "0.2.0";

platform::AppIdentity app_identity();

}  // namespace zestrel
