// The zestrel executable. The program takes no options: it is started from the desktop, and a
// second launch only brings the running one's pairing window forward, whatever its arguments.
// For a terminal, "--help" and "--version" are answered here, before start-up, and the process
// ends without touching the running instance; every other argument is ignored as before.
#include <cstdio>
#include <cstring>

#include "desktop.h"
#include "lib/identity.h"

namespace {

const char* kHelp =
    "usage: zestrel [--help | --version]\n"
    "Zestrel turns a phone into a presentation remote: it shows a QR code for the phone to scan,\n"
    "draws the phone's laser dot and ink above the slides and turns its slide buttons into\n"
    "Right/Left arrow key presses.\n"
    "\n"
    "It runs as a tray icon; quit it from the tray menu (\"Ukon\u010di\u0165\"). Starting it again while it\n"
    "runs brings its pairing window forward. Other arguments are ignored.\n"
    "\n"
    "Relay: " ZESTREL_RELAY_WS_BASE " (phone page " ZESTREL_PHONE_BASE_URL "), set when built.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zestrel %s\n", zestrel::kVersion);
    return 0;
  }
  return zestrel::desktop_main(argc, argv);
}
