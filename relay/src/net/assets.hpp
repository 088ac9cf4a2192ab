#pragma once
// The phone page files, embedded into the executable at build time.
#include <string_view>
#include <vector>

namespace zestrel::relay {

struct Asset {
  std::string_view path;          // relative to the page's build directory, e.g. "phone.js"
  std::string_view content_type;
  std::string_view body;
};

const std::vector<Asset>& embedded_assets();

}  // namespace zestrel::relay
