// The window-layer operations that drop intake and result delivery need.
// The program implements them with Win32 (window_win32.cpp); native tests
// drive the same logic through a recording substitute.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "errors.hpp"
#include "main_window.hpp"

namespace dropsum {

// A callable for the window thread; its error goes to the error exit.
using UiCallable = std::move_only_function<std::expected<void, OwnedError>()>;

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // Window thread only. An empty text clears the box.
  [[nodiscard]] virtual std::expected<void, WindowError> set_box_text(const EditBox& box, std::string_view text) = 0;

  // Starts a detached thread running body with the given stack reservation
  // (0: the system's default). Does not return if no thread can be made.
  virtual void spawn_worker(std::uint64_t stack_size, std::move_only_function<void()> body) = 0;

  // Runs callable once on the window thread and blocks until it has run; if
  // the window is gone, destroys it unrun and returns at once.
  virtual void run_on_ui_thread(const std::shared_ptr<MainWindow>& window, UiCallable callable) = 0;
};

}  // namespace dropsum
