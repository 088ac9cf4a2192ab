#include "platform/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zestrel::platform {

namespace fs = std::filesystem;

fs::path xdg_config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return {};
}

std::string desktop_exec_argument(const std::string& arg) {
  // Reserved characters of the Exec key; "%" introduces field codes and is doubled in any case.
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty();
  std::string body;
  for (char c : arg) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
    if (c == '%') body += '%';
    if (c == '"' || c == '`' || c == '$' || c == '\\') body += '\\';
    body += c;
  }
  if (!quote) return body;
  // Inside quotes the backslash itself is escaped once more by the key's string rules.
  std::string out = "\"";
  for (char c : body) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

XdgAutostart::XdgAutostart(fs::path config_home, std::string desktop_id, std::string exec)
    : config_home_(std::move(config_home)), desktop_id_(std::move(desktop_id)), exec_(std::move(exec)) {}

fs::path XdgAutostart::entry_path() const { return config_home_ / "autostart" / (desktop_id_ + ".desktop"); }

std::string XdgAutostart::entry_text() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zestrel\n"
         "Comment=Mobil ako dia\u013ekov\u00e9 ovl\u00e1danie prezent\u00e1cie\n"
         "Exec=" + desktop_exec_argument(exec_) + "\n"
         "Icon=" + desktop_id_ + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::enabled() const {
  if (config_home_.empty()) return false;
  std::ifstream in(entry_path());
  if (!in) return false;
  // An entry the desktop's own settings turned off counts as off.
  for (std::string line; std::getline(in, line);)
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

Status XdgAutostart::set_enabled(bool on) {
  if (config_home_.empty()) return unavailable("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code ec;
  const fs::path entry = entry_path();
  if (!on) {
    fs::remove(entry, ec);
    if (ec) return failed("cannot remove " + entry.string() + ": " + ec.message());
    return {};
  }
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return failed("cannot create " + entry.parent_path().string() + ": " + ec.message());
  // Written beside, then renamed over: a half-written entry is never seen at login.
  const fs::path part = entry.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << entry_text();
    out.close();
    if (!out) {
      fs::remove(part, ec);
      return failed("cannot write " + part.string());
    }
  }
  fs::rename(part, entry, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return failed("cannot write " + entry.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace zestrel::platform
