// The Win32 window layer: the dialog procedure, handler set-up, the message
// loop with its error exit, and the operations of WindowLayer.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <expected>
#include <memory>

#include "drop_intake.hpp"
#include "errors.hpp"
#include "main_window.hpp"
#include "pending_calls.hpp"
#include "window_layer.hpp"

namespace dropsum {

// Carries a callable to the window thread: lParam is the number of its cell
// in the layer's registry. The receiving handler takes the cell out and frees
// it; a number that is not registered is ignored.
inline constexpr UINT WM_RUN_ON_UI = 0xBFFF;

class Win32WindowLayer final : public WindowLayer {
 public:
  [[nodiscard]] std::expected<void, WindowError> set_box_text(const EditBox& box, std::string_view text) override;
  void spawn_worker(std::uint64_t stack_size, std::move_only_function<void()> body) override;
  void run_on_ui_thread(const std::shared_ptr<MainWindow>& window, UiCallable callable) override;

  // The WM_RUN_ON_UI handler's side: the cell with this number, if it is
  // still waiting.
  [[nodiscard]] std::unique_ptr<CallCell> take_call(std::uint64_t number) { return calls_.take(number); }

 private:
  PendingCalls calls_;
};

// Process-wide; never destroyed, since detached workers may outlive main.
[[nodiscard]] Win32WindowLayer& win32_window_layer();

// The main window for a dialog template, with the layer's own handlers.
[[nodiscard]] std::shared_ptr<MainWindow> create_main_window(int template_id);

// A box bound by control id at WM_INITDIALOG (and at EN_CHANGE while unbound).
[[nodiscard]] std::shared_ptr<EditBox> bind_edit_box(MainWindow& window, int control_id);

// Creates and shows the window, pumps messages until WM_QUIT; the WM_QUIT
// value, or the handler error that ended the loop.
[[nodiscard]] std::expected<int, MessageError> run_message_loop(MainWindow& window);

// Records a handler's error for the loop and asks the loop to end. Once the
// loop has ended the error is dropped: the error that ended it is the one
// shown, and a WM_QUIT now would close the fatal box.
void error_exit(const MainWindow& window, OwnedError error, const WindowMessage& message);

// The file list of a WM_DROPFILES message.
class HDropFiles final : public DroppedFiles {
 public:
  explicit HDropFiles(HDROP drop) : drop_(drop) {}
  [[nodiscard]] DropQuery file_count() override;
  [[nodiscard]] DropQuery first_path_length() override;
  [[nodiscard]] DropQuery query_first_path(std::span<char16_t> buffer) override;
  void finish() override;

 private:
  HDROP drop_;
};

// "GUI internals are not supposed to fail." with the failed call and code.
[[noreturn]] void gui_internal_failure(const char* call, DWORD code);

}  // namespace dropsum
