// Start at login on freedesktop desktops: an XDG autostart entry, <config>/autostart/<id>.desktop,
// written when turned on and removed when turned off. Plain file work, so it is built and tested
// everywhere; the Linux backend uses it with the user's configuration folder.
#pragma once

#include <filesystem>
#include <string>

#include "platform/autostart.h"

namespace zestrel::platform {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is set.
std::filesystem::path xdg_config_home();

// One argument of a desktop entry's Exec key, quoted when it holds reserved characters.
std::string desktop_exec_argument(const std::string& arg);

class XdgAutostart final : public Autostart {
 public:
  // config_home: the user's configuration folder (empty: start at login is unavailable);
  // desktop_id: the entry's name without ".desktop"; exec: the program's absolute path.
  XdgAutostart(std::filesystem::path config_home, std::string desktop_id, std::string exec);

  bool enabled() const override;
  Status set_enabled(bool on) override;

  std::filesystem::path entry_path() const;
  std::string entry_text() const;

 private:
  std::filesystem::path config_home_;
  std::string desktop_id_, exec_;
};

}  // namespace zestrel::platform
