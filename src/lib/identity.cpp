#include "lib/identity.h"

namespace zestrel {

platform::AppIdentity app_identity() { return {kAppId, kProductName, kVersion}; }

}  // namespace zestrel
