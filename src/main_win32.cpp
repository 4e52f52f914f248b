// Dropsum's entry. The command line is ignored.
#include <windows.h>

#include "app_win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return dropsum::run_dropsum(dropsum::show_fatal_box); }
