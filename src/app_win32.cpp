// Start-up of the program and the end of its message loop.
#include "app_win32.hpp"

#include <windows.h>

#include "app_window.hpp"
#include "drop_intake.hpp"
#include "resource_ids.h"
#include "text.hpp"
#include "window_win32.hpp"

namespace dropsum {
namespace {

// A failure is returned as an owned error, not shown here; run_dropsum shows the error its message
// loop ends with.
HandlerResult handle_drop(const AppWindow& app, const WindowMessage& message) {
  HDropFiles drop(reinterpret_cast<HDROP>(message.wparam));
  if (auto accepted = on_drop_files(app, drop, win32_window_layer()); !accepted) {
    return std::unexpected(OwnedError(accepted.error()));
  }
  return TRUE;
}

}  // namespace

void show_fatal_box(const std::string& text) {
  // wchar_t is 16 bits on Windows, so the UTF-16 text can be passed by a cast.
  const std::u16string wide = utf8_to_utf16(text);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()), L"Dropsum", MB_ICONERROR);
}

void register_drop_handler(MainWindow& window, const AppWindow& app) {
  // Captured by value: the handler runs later, from the message loop, and must not depend on the
  // caller's AppWindow still existing.
  window.set_program_handler(WM_DROPFILES, [clone = app](const WindowMessage& message) {
    return handle_drop(clone, message);
  });
}

int run_dropsum(const FatalBox& show_box) {
  const std::shared_ptr<MainWindow> window = create_main_window(IDD_MAIN);
  auto file_box = bind_edit_box(*window, IDC_FILE);
  auto digest_box = bind_edit_box(*window, IDC_DIGEST);
  const AppWindow app{window, std::move(file_box), std::move(digest_box), std::make_shared<DropGeneration>(0)};
  // Must come before the loop, which does not return until the window's run is over.
  register_drop_handler(*window, app);
  if (auto outcome = run_message_loop(*window); !outcome) show_box(outcome.error().text());
  return 0;
}

}  // namespace dropsum
