// The Win32 window layer under the main window.
#include "window_win32.hpp"

#include <commctrl.h>

#include <string>

#include "fatal.hpp"
#include "text.hpp"
#include "worker_thread.hpp"

namespace dropsum {
namespace {

constexpr ATOM DIALOG_CLASS_ATOM = 32770;
constexpr DWORD UOI_TIMERPROC_EXCEPTION_SUPPRESSION_INDEX = 7;

PendingError& pending_error() {
  static PendingError* const slot = new PendingError;  // outlives every handler
  return *slot;
}

// Windows 6.minor or later; a failed query that is not "older" is fatal.
bool is_windows_6_or_later(DWORD minor) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = 6;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = 0;
  ULONGLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  if (VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_OLD_WIN_VERSION) return false;
  gui_internal_failure("VerifyVersionInfoW", code);
}

void set_up_process() {
  if (is_windows_6_or_later(0) && !SetProcessDPIAware()) gui_internal_failure("SetProcessDPIAware", GetLastError());
  InitCommonControls();
  if (is_windows_6_or_later(2)) {
    // Let exceptions raised in timer callbacks reach us instead of being
    // swallowed by the system.
    BOOL suppress = FALSE;
    if (!SetUserObjectInformationW(GetCurrentProcess(), UOI_TIMERPROC_EXCEPTION_SUPPRESSION_INDEX, &suppress,
                                   sizeof(suppress))) {
      const DWORD code = GetLastError();
      if (code != ERROR_INVALID_PARAMETER) {
        fatal_stop("TIMERPROC_EXCEPTION_SUPPRESSION failed: " + WindowError{code}.text());
      }
    }
  }
}

void set_up_process_once() {
  static const bool done = (set_up_process(), true);
  (void)done;
}

HWND hwnd_of(NativeWindow handle) { return static_cast<HWND>(handle); }

// Once the loop has ended the fatal box may be up, and a WM_QUIT would close
// it before the user has read it: nothing ends anything any more.
void end_message_loop(const MainWindow& window, int code) {
  if (!window.message_loop_ended()) PostQuitMessage(code);
}

void bind_now(EditBox& box) {
  HWND parent = hwnd_of(box.parent().handle());
  if (parent == nullptr || box.handle() != nullptr) {
    fatal_stop("GUI internals are not supposed to fail: edit box bound twice or before its window exists");
  }
  if (GetClassLongPtrW(parent, GCW_ATOM) != DIALOG_CLASS_ATOM) {
    fatal_stop("GUI internals are not supposed to fail: edit box bound outside a dialog");
  }
  HWND control = GetDlgItem(parent, box.control_id());
  if (control == nullptr) gui_internal_failure("GetDlgItem", GetLastError());
  box.set_handle(control);
}

// WM_RUN_ON_UI: run the callable of a cell still waiting in the registry;
// a wrong tag or an unknown number is reported as handled and left alone.
HandlerResult run_delivered_call(const WindowMessage& message) {
  if (static_cast<std::uint32_t>(message.wparam) != WM_RUN_ON_UI) return TRUE;
  std::unique_ptr<CallCell> cell = win32_window_layer().take_call(static_cast<std::uint64_t>(message.lparam));
  if (!cell) return TRUE;
  auto result = cell->callable();
  cell.reset();
  if (!result) return std::unexpected(std::move(result.error()));
  return TRUE;
}

// The window is going: no message reaches the object again, and the
// handlers release what they captured.
void detach(HWND hwnd, MainWindow& window) {
  SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  window.set_handle(nullptr);
  window.clear_handlers();
}

// The few messages whose result a dialog procedure returns itself; for any
// other the system takes the result from DWLP_MSGRESULT.
bool returns_result_directly(UINT number) {
  switch (number) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

INT_PTR program_result(HWND hwnd, UINT number, std::intptr_t value) {
  if (returns_result_directly(number)) return value;
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
  return TRUE;
}

INT_PTR CALLBACK dialog_procedure(HWND hwnd, UINT number, WPARAM wparam, LPARAM lparam) {
  MainWindow* window = nullptr;
  if (number == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    window = reinterpret_cast<MainWindow*>(lparam);
    window->set_handle(hwnd);
  } else {
    window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (window == nullptr) return FALSE;
  }
  const WindowMessage message{number, wparam, lparam};
  DispatchOutcome outcome = window->dispatch(message);
  if (number == WM_NCDESTROY) detach(hwnd, *window);  // whatever the handlers returned
  if (outcome.error) {
    error_exit(*window, std::move(*outcome.error), message);
    return TRUE;
  }
  if (outcome.program_value) return program_result(hwnd, number, *outcome.program_value);
  return outcome.any_ran ? TRUE : FALSE;
}

}  // namespace

void gui_internal_failure(const char* call, DWORD code) {
  fatal_stop(std::string("GUI internals are not supposed to fail. ") + call + ": " + WindowError{code}.text());
}

std::expected<void, WindowError> Win32WindowLayer::set_box_text(const EditBox& box, std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  const auto* units = text.empty() ? nullptr : reinterpret_cast<const wchar_t*>(wide.c_str());
  if (!SetWindowTextW(hwnd_of(box.handle()), units)) return std::unexpected(WindowError{GetLastError()});
  return {};
}

void Win32WindowLayer::spawn_worker(std::uint64_t stack_size, std::move_only_function<void()> body) {
  spawn_detached_thread(stack_size, std::move(body));
}

void Win32WindowLayer::run_on_ui_thread(const std::shared_ptr<MainWindow>& window, UiCallable callable) {
  const std::uint64_t number = calls_.add(std::make_unique<CallCell>(CallCell{std::move(callable)}));
  HWND root = GetAncestor(hwnd_of(window->handle()), GA_ROOTOWNER);
  if (root != nullptr && root != INVALID_HANDLE_VALUE) {
    SendMessageW(root, WM_RUN_ON_UI, WM_RUN_ON_UI, static_cast<LPARAM>(number));
  }
  // Still registered means it never ran (no window, or the window went away
  // before handling it): destroy it here so that it can never run later.
  // The number is this cell's alone, so no other cell can be taken here.
  calls_.take(number).reset();
}

Win32WindowLayer& win32_window_layer() {
  static Win32WindowLayer* const layer = new Win32WindowLayer;
  return *layer;
}

std::shared_ptr<MainWindow> create_main_window(int template_id) {
  auto window = std::make_shared<MainWindow>(template_id);
  // No control has a resize rule, so the layout step moves nothing.
  window->add_internal_handler(WM_SIZE, [](const WindowMessage&) -> HandlerResult { return TRUE; });
  window->add_internal_handler(WM_RUN_ON_UI, run_delivered_call);
  MainWindow* self = window.get();  // plain: the window owns these handlers
  window->set_program_handler(WM_CLOSE, [self](const WindowMessage&) -> HandlerResult {
    DestroyWindow(hwnd_of(self->handle()));  // a failure leaves the window standing
    return TRUE;
  });
  window->set_program_handler(WM_NCDESTROY, [self](const WindowMessage&) -> HandlerResult {
    end_message_loop(*self, 0);
    return TRUE;
  });
  return window;
}

std::shared_ptr<EditBox> bind_edit_box(MainWindow& window, int control_id) {
  auto box = std::make_shared<EditBox>(window, control_id);
  window.add_internal_handler(WM_INITDIALOG, [box](const WindowMessage&) -> HandlerResult {
    bind_now(*box);
    return TRUE;
  });
  window.add_internal_command_handler(static_cast<std::uint16_t>(control_id), EN_CHANGE,
                                      [box](const WindowMessage&) -> HandlerResult {
                                        if (box->handle() == nullptr) bind_now(*box);
                                        return TRUE;
                                      });
  return box;
}

void error_exit(const MainWindow& window, OwnedError error, const WindowMessage& message) {
  if (window.message_loop_ended()) return;
  pending_error().store(std::move(error), message);
  end_message_loop(window, -1);
}

std::expected<int, MessageError> run_message_loop(MainWindow& window) {
  set_up_process_once();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (instance == nullptr) gui_internal_failure("GetModuleHandleW", GetLastError());
  if (window.window_created()) fatal_stop("GUI internals are not supposed to fail: window created twice");
  window.mark_window_created();
  HWND hwnd = CreateDialogParamW(instance, MAKEINTRESOURCEW(window.template_id()), nullptr, dialog_procedure,
                                 reinterpret_cast<LPARAM>(&window));
  if (hwnd == nullptr) gui_internal_failure("CreateDialogParamW", GetLastError());
  ShowWindow(hwnd, SW_SHOW);

  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) gui_internal_failure("GetMessageW", GetLastError());
    HWND target = GetAncestor(msg.hwnd, GA_ROOT);
    if (target == nullptr) target = msg.hwnd;
    if (IsDialogMessageW(target, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window.mark_message_loop_ended();
  if (auto error = pending_error().take()) return std::unexpected(std::move(*error));
  return static_cast<int>(msg.wParam);
}

// Each query clears the last error first: a call may answer 0 without
// setting one, and then the error left by an earlier call is not its own.
DropQuery HDropFiles::file_count() {
  SetLastError(0);
  const UINT count = DragQueryFileW(drop_, 0xFFFFFFFF, nullptr, 0);
  return {count, GetLastError()};
}

DropQuery HDropFiles::first_path_length() {
  SetLastError(0);
  const UINT length = DragQueryFileW(drop_, 0, nullptr, 0);
  return {length, GetLastError()};
}

DropQuery HDropFiles::query_first_path(std::span<char16_t> buffer) {
  SetLastError(0);
  const UINT written =
      DragQueryFileW(drop_, 0, reinterpret_cast<wchar_t*>(buffer.data()), static_cast<UINT>(buffer.size()));
  return {written, GetLastError()};
}

void HDropFiles::finish() {
  if (drop_ != nullptr && drop_ != reinterpret_cast<HDROP>(INVALID_HANDLE_VALUE)) DragFinish(drop_);
}

}  // namespace dropsum
