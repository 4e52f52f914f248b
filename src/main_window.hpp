// The main window object and its boxes, as the window layer keeps them:
// the native handles, the handler tables and the order in which handlers
// run for a message. The Win32 side (dialog procedure, message loop) is in
// window_win32.cpp; this part needs no Windows and is tested natively.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace dropsum {

// An HWND, kept opaque so that portable code never sees <windows.h>.
using NativeWindow = void*;

inline constexpr std::uint32_t WM_COMMAND_MESSAGE = 0x0111;
inline constexpr std::uint32_t WM_NCDESTROY_MESSAGE = 0x0082;
inline constexpr std::uint32_t WM_CLOSE_MESSAGE = 0x0010;
inline constexpr std::uint32_t WM_SIZE_MESSAGE = 0x0005;
inline constexpr std::uint32_t WM_DROPFILES_MESSAGE = 0x0233;
inline constexpr std::uint16_t EN_CHANGE_CODE = 0x0300;

// Success carries the message's result, as the sender of the message gets it.
using HandlerResult = std::expected<std::intptr_t, OwnedError>;
using Handler = std::move_only_function<HandlerResult(const WindowMessage&)>;

// What running the handlers of one message came to.
struct DispatchOutcome {
  bool any_ran = false;
  std::optional<std::intptr_t> program_value;  // the program handler's success value
  std::optional<OwnedError> error;             // the first handler error
};

class MainWindow {
 public:
  explicit MainWindow(int template_id) : template_id_(template_id) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] int template_id() const { return template_id_; }

  // Null until WM_INITDIALOG and again from WM_NCDESTROY on; workers read it.
  [[nodiscard]] NativeWindow handle() const { return handle_.load(std::memory_order_acquire); }
  void set_handle(NativeWindow handle) { handle_.store(handle, std::memory_order_release); }

  // A window is created once per object; the window layer marks it here.
  [[nodiscard]] bool window_created() const { return window_created_; }
  void mark_window_created() { window_created_ = true; }

  // Set on the window thread when the message loop has left; from then on a
  // handler error ends nothing (the fatal box may be up).
  [[nodiscard]] bool message_loop_ended() const { return message_loop_ended_; }
  void mark_message_loop_ended() { message_loop_ended_ = true; }

  void add_internal_handler(std::uint32_t message, Handler handler);
  void add_internal_command_handler(std::uint16_t control_id, std::uint16_t code, Handler handler);
  // Only before the window exists (a breach is a fatal stop); the last one
  // registered for a message is the one that runs.
  void set_program_handler(std::uint32_t message, Handler handler);

  // Internal handlers in registration order (for WM_COMMAND those of the
  // (control, code) pair first), stopping at the first error; then, if none
  // failed, the program handler of the message.
  [[nodiscard]] DispatchOutcome dispatch(const WindowMessage& message);

  // Destroys every handler, except that one still running further up the
  // stack lives until its call returns.
  void clear_handlers();

 private:
  using SharedHandler = std::shared_ptr<Handler>;
  using CommandKey = std::pair<std::uint16_t, std::uint16_t>;

  [[nodiscard]] std::vector<SharedHandler> internal_handlers_for(const WindowMessage& message) const;

  int template_id_;
  std::atomic<NativeWindow> handle_{nullptr};
  bool window_created_ = false;
  bool message_loop_ended_ = false;
  std::map<std::uint32_t, std::vector<SharedHandler>> internal_;
  std::map<CommandKey, std::vector<SharedHandler>> internal_commands_;
  std::map<std::uint32_t, SharedHandler> program_;
};

// An edit control of the main window, bound by its dialog item id.
class EditBox {
 public:
  EditBox(MainWindow& parent, int control_id) : parent_(parent), control_id_(control_id) {}
  EditBox(const EditBox&) = delete;
  EditBox& operator=(const EditBox&) = delete;

  [[nodiscard]] int control_id() const { return control_id_; }
  [[nodiscard]] MainWindow& parent() const { return parent_; }
  [[nodiscard]] NativeWindow handle() const { return handle_.load(std::memory_order_acquire); }
  void set_handle(NativeWindow handle) { handle_.store(handle, std::memory_order_release); }

 private:
  MainWindow& parent_;  // plain: the handlers that bind the box hold counted ones
  int control_id_;
  std::atomic<NativeWindow> handle_{nullptr};
};

// The one handler error waiting for the message loop to end, with the
// message during whose handling it arose.
class PendingError {
 public:
  // Replaces (and destroys) an error not yet taken.
  void store(OwnedError error, const WindowMessage& message);
  [[nodiscard]] std::optional<MessageError> take();

 private:
  std::mutex mutex_;
  std::optional<MessageError> slot_;
};

}  // namespace dropsum
