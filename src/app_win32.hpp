// The program: builds the main window, registers the drop handler, runs the
// message loop and shows the fatal box if a handler failed.
#pragma once

#include <functional>
#include <string>

namespace dropsum {

// Shows the fatal error text; the program uses a message box.
using FatalBox = std::function<void(const std::string& text)>;

// MessageBoxW(NULL, text, "Dropsum", MB_ICONERROR); its failure is ignored.
void show_fatal_box(const std::string& text);

struct AppWindow;
class MainWindow;

// Registers on_drop_files for WM_DROPFILES with its own clone of app.
void register_drop_handler(MainWindow& window, const AppWindow& app);

// The whole run of the program; always 0.
int run_dropsum(const FatalBox& show_box);

}  // namespace dropsum
