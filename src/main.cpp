#include "desktop.h"

int main(int argc, char** argv) { return zestrel::desktop_main(argc, argv); }
