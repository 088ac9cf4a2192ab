#include "windows_desktop.h"

int main() { zestrel::windows_main(); }
