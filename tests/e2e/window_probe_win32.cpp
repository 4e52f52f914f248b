// window-probe: looks at a running Dropsum window from another process, as
// an accessibility tool would: reads both boxes, tells which one has the
// keyboard focus and whether a "Dropsum" message box is open, sends it
// messages that no part of Dropsum sent, and times message round trips; and
// holds a file open without sharing it, as a program that locks its file does.
// Prints UTF-8 lines on stdout; exit code 0 when what was asked for held,
// 1 when it did not (the last line says why), 2 for a wrong command line,
// 3 for a fault in the probe itself (said on standard error).
//
//   window-probe list                                   main windows now open
//   window-probe wait-window [--program EXE] [--exclude H,...] [--timeout S]
//   window-probe show --window H
//   window-probe wait-result --window H --file NAME [--timeout S]
//   window-probe forge --window H --message M --wparam W --lparam L [--timeout S]
//   window-probe round-trips --window H --seconds S
//   window-probe hold-file --path PATH [--seconds S]    (default 60 s)
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "md5file/md5file.hpp"
#include "resource_ids.h"
#include "text.hpp"
#include "unique_handle_win32.hpp"

namespace {

constexpr UINT SEND_TIMEOUT_MS = 5000;
// Larger than any text a box can hold (a path can be 32,767 units), so one
// read always gets a whole text.
constexpr std::size_t TEXT_BUFFER_UNITS = 65536;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string utf8(const std::wstring& units) {
  auto text = dropsum::utf16_to_utf8({reinterpret_cast<const char16_t*>(units.data()), units.size()});
  return text ? *text : std::string("<unpaired surrogate>");
}

std::string hex(std::uintptr_t value) { return dropsum::hex_padded(value, 1); }

// Why the last call failed, for a line that says so: a time-out leaves the
// code 0 or ERROR_TIMEOUT, a window gone ERROR_INVALID_WINDOW_HANDLE.
std::string last_error_text() { return "error " + std::to_string(GetLastError()); }

double unix_time_now() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;  // 100 ns since 1601
  return static_cast<double>(ticks - UNIX_EPOCH_TICKS) / 1e7;
}

std::string time_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// A window's text through one WM_GETTEXT, the way another process has to ask
// an edit control (its text lives in the control, not in the window record).
// One message only: a length asked for first may belong to an older text.
std::optional<std::wstring> window_text(HWND window) {
  std::wstring text(TEXT_BUFFER_UNITS, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &copied)) {
    return std::nullopt;
  }
  if (copied >= text.size() - 1) return std::nullopt;  // filled: perhaps cut
  text.resize(copied);
  return text;
}

bool is_dropsum_dialog(HWND window) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  return class_name(window) == L"#32770" && std::wstring_view(title) == L"Dropsum";
}

bool is_main_window(HWND window) {
  HWND file_box = GetDlgItem(window, IDC_FILE);
  return is_dropsum_dialog(window) && file_box && class_name(file_box) == L"Edit";
}

std::vector<HWND> top_level_windows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM found) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> main_windows() {
  auto windows = top_level_windows();
  std::erase_if(windows, [](HWND window) { return !is_main_window(window); });
  return windows;
}

// The executable of the window's process, as a full path.
std::wstring program_of(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  const dropsum::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// A "Dropsum" dialog of the same process that is not the main window: the
// program's error box.
HWND message_box_of(HWND main) {
  DWORD main_process = 0;
  GetWindowThreadProcessId(main, &main_process);
  for (HWND window : top_level_windows()) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == main_process && window != main && is_dropsum_dialog(window)) return window;
  }
  return nullptr;
}

// The box's message: the text of its static controls, the icon's aside.
std::string message_box_text(HWND box) {
  std::string text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (class_name(child) != L"Static") continue;
    const auto line = window_text(child);
    if (line && !line->empty()) text += (text.empty() ? "" : " | ") + utf8(*line);
  }
  return text;
}

std::string focus_text(HWND main) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return "unknown";
  if (!info.hwndFocus) return "none";
  if (GetParent(info.hwndFocus) != main) return "other";
  switch (GetDlgCtrlID(info.hwndFocus)) {
    case IDC_FILE: return "file";
    case IDC_DIGEST: return "digest";
    default: return "other";
  }
}

struct Boxes {
  std::string file;
  std::string digest;
  bool operator==(const Boxes&) const = default;
};

std::optional<Boxes> read_boxes(HWND main) {
  auto file = window_text(GetDlgItem(main, IDC_FILE));
  auto digest = window_text(GetDlgItem(main, IDC_DIGEST));
  if (!file || !digest) return std::nullopt;
  return Boxes{utf8(*file), utf8(*digest)};
}

void print_boxes(const Boxes& boxes) {
  print_line("file: " + boxes.file);
  print_line("digest: " + boxes.digest);
}

struct Options {
  std::wstring command;
  HWND window = nullptr;
  std::vector<HWND> exclude;
  std::wstring program;
  double timeout = 30;
  std::optional<double> seconds;
  std::string file;
  std::wstring path;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

std::uintptr_t number(const wchar_t* text) { return std::wcstoull(text, nullptr, 0); }

std::optional<Options> parse(int argc, wchar_t** argv) {
  if (argc < 2 || (argc - 2) % 2 != 0) return std::nullopt;
  Options options;
  options.command = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::wstring_view name = argv[i];
    const wchar_t* value = argv[i + 1];
    if (name == L"--window") options.window = reinterpret_cast<HWND>(number(value));
    else if (name == L"--timeout") options.timeout = std::wcstod(value, nullptr);
    else if (name == L"--seconds") options.seconds = std::wcstod(value, nullptr);
    else if (name == L"--file") options.file = utf8(value);
    else if (name == L"--path") options.path = value;
    else if (name == L"--program") options.program = value;
    else if (name == L"--message") options.message = static_cast<UINT>(number(value));
    else if (name == L"--wparam") options.wparam = number(value);
    else if (name == L"--lparam") options.lparam = static_cast<LPARAM>(number(value));
    else if (name == L"--exclude") {
      for (const wchar_t* item = value; *item;) {
        wchar_t* end = nullptr;
        const auto handle = std::wcstoull(item, &end, 0);
        if (end == item) break;
        options.exclude.push_back(reinterpret_cast<HWND>(handle));
        item = *end == L',' ? end + 1 : end;
      }
    } else return std::nullopt;
  }
  return options;
}

class Deadline {
 public:
  explicit Deadline(double seconds) : end_(GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000)) {}
  [[nodiscard]] bool passed() const { return GetTickCount64() >= end_; }

 private:
  ULONGLONG end_;
};

int list_windows() {
  for (HWND window : main_windows()) print_line(hex(reinterpret_cast<std::uintptr_t>(window)));
  return 0;
}

int wait_window(const Options& options) {
  for (Deadline deadline(options.timeout); !deadline.passed(); Sleep(20)) {
    for (HWND window : main_windows()) {
      if (std::ranges::find(options.exclude, window) != options.exclude.end()) continue;
      if (!IsWindowVisible(window)) continue;
      if (!options.program.empty() && lstrcmpiW(program_of(window).c_str(), options.program.c_str()) != 0) continue;
      print_line("window " + hex(reinterpret_cast<std::uintptr_t>(window)));
      return 0;
    }
  }
  print_line("no new Dropsum window within " + time_text(options.timeout) + " s");
  return 1;
}

int show(const Options& options) {
  if (!IsWindow(options.window)) {
    print_line("window: gone");
    return 1;
  }
  const auto boxes = read_boxes(options.window);
  if (!boxes) {
    print_line("window: not answering (" + last_error_text() + ")");
    return 1;
  }
  print_boxes(*boxes);
  print_line("focus: " + focus_text(options.window));
  HWND box = message_box_of(options.window);
  print_line(std::string("message-box: ") + (box ? "yes" : "no"));
  if (box) print_line("message-box-text: " + message_box_text(box));
  return 0;
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// The file's finished digest text: a whole digest or an error, never the
// computing text or a part of a digest.
bool is_result(const Boxes& boxes, const std::string& file) {
  return boxes.file == file && (is_hex_digest(boxes.digest) || boxes.digest.starts_with(dropsum::ERROR_PREFIX));
}

// Says "watching" once it has asked for the boxes, so that a caller can drop
// only then.
int wait_result(const Options& options) {
  std::optional<Boxes> boxes;
  bool watching = false;
  for (Deadline deadline(options.timeout); !deadline.passed(); Sleep(1)) {
    boxes = read_boxes(options.window);
    if (!std::exchange(watching, true)) print_line("watching");
    if (boxes && is_result(*boxes, options.file)) {
      print_line("digest: " + boxes->digest);
      print_line("shown-at " + time_text(unix_time_now()));
      return 0;
    }
  }
  print_line("no result for " + options.file + " within " + time_text(options.timeout) + " s");
  if (boxes) print_boxes(*boxes);
  else print_line("the window did not answer the last read (" + last_error_text() + ")");
  return 1;
}

// Waits the whole time-out for the answer, also while the window seems hung
// (a busy machine): only a window that never answers is not answered.
int forge(const Options& options) {
  DWORD_PTR result = 0;
  const auto timeout_ms = static_cast<UINT>(options.timeout * 1000);
  const bool answered = SendMessageTimeoutW(options.window, options.message, options.wparam, options.lparam,
                                            SMTO_NORMAL, timeout_ms, &result) != 0;
  print_line(answered ? "answered " + hex(result) : "not answered (" + last_error_text() + ")");
  return answered ? 0 : 1;
}

int round_trips(const Options& options) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  std::vector<double> micros;
  for (Deadline deadline(options.seconds.value_or(1)); !deadline.passed();) {
    LARGE_INTEGER start{};
    LARGE_INTEGER stop{};
    DWORD_PTR result = 0;
    QueryPerformanceCounter(&start);
    const bool answered =
        SendMessageTimeoutW(options.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result) != 0;
    QueryPerformanceCounter(&stop);
    if (!answered) {
      print_line("not answered");
      return 1;
    }
    micros.push_back(static_cast<double>(stop.QuadPart - start.QuadPart) * 1e6 /
                     static_cast<double>(frequency.QuadPart));
    Sleep(1);
  }
  if (micros.empty()) return 1;
  std::ranges::sort(micros);
  char line[128];
  std::snprintf(line, sizeof line, "round-trips %zu median-us %.0f worst-us %.0f", micros.size(),
                micros[micros.size() / 2], micros.back());
  print_line(line);
  return 0;
}

// Opened with no sharing at all: every other open of the file, also one
// that only reads, fails with a sharing violation while this one holds it.
// The "holding" line says that it does; it holds until the time is up or
// the program is ended.
int hold_file(const Options& options) {
  const dropsum::UniqueFile file(
      CreateFileW(options.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    print_line("cannot open " + utf8(options.path) + " (os error " + std::to_string(GetLastError()) + ")");
    return 1;
  }
  print_line("holding " + utf8(options.path));
  Sleep(static_cast<DWORD>(options.seconds.value_or(60) * 1000));
  return 0;
}

}  // namespace

// A fault in the probe says what and where on standard error, and ends it
// with its own exit code: under Wine with its debug output off, a crash
// would otherwise end it with nothing said, as if it never ran.
LONG WINAPI report_fault(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD& record = *fault->ExceptionRecord;
  std::fprintf(stderr, "window-probe: fault 0x%08lx at address 0x%llx\n", static_cast<unsigned long>(record.ExceptionCode),
               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
  std::fflush(stderr);
  ExitProcess(3);
}

int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(report_fault);
  _setmode(_fileno(stdout), _O_BINARY);
  const auto options = parse(argc, argv);
  if (!options) {
    print_line("usage: window-probe list|wait-window|show|wait-result|forge|round-trips|hold-file [--name value]...");
    return 2;
  }
  const std::wstring& command = options->command;
  if (command == L"list") return list_windows();
  if (command == L"wait-window") return wait_window(*options);
  if (command == L"show") return show(*options);
  if (command == L"wait-result") return wait_result(*options);
  if (command == L"forge") return forge(*options);
  if (command == L"round-trips") return round_trips(*options);
  if (command == L"hold-file") return hold_file(*options);
  print_line("unknown command");
  return 2;
}
