// Responsiveness of the window thread: round trips of a message sent to the
// main window from another thread, with no workers and while eight workers
// each read a 1 GiB file. Run under Wine by bench/round_trip.sh.
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "app_win32.hpp"
#include "app_window.hpp"
#include "resource_ids.h"
#include "unique_handle_win32.hpp"
#include "window_win32.hpp"

namespace {

using namespace dropsum;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds the memory block a WM_DROPFILES message carries: a DROPFILES header, the path in UTF-16,
// then one null unit to end the path and another to end the list. GHND zero-fills the block, so
// both nulls are there without being written; a path of 3 units gets room for 5.
HGLOBAL make_drop(const std::wstring& path) {
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  // Byte offset from the header's start to the list, the same place as header + 1 below.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::copy(path.begin(), path.end(), reinterpret_cast<wchar_t*>(header + 1));
  GlobalUnlock(memory);
  return memory;
}

std::wstring make_large_file() {
  wchar_t directory[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, directory);
  std::wstring path = std::wstring(directory) + L"dropsum-round-trip.bin";
  // Share mode 0 keeps the file from being opened elsewhere while this handle is open, so it must
  // be closed before any worker reads the path. CREATE_ALWAYS replaces a file left by an earlier
  // run.
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  std::vector<char> chunk(1 << 20, 'x');
  DWORD written = 0;
  for (int i = 0; i < 1024; ++i) {
    WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
  }
  return path;
}

struct Figures {
  double median_ms;
  double worst_ms;
  std::size_t samples;
};

// Samples every millisecond until done() or the sample limit.
template <class Done>
Figures measure(HWND window, Done done, std::size_t limit) {
  std::vector<double> samples;
  while (samples.size() < limit && !done()) {
    const auto start = Clock::now();
    // WM_NULL asks for no work, and the call returns only once the window's own thread has taken
    // the message, so the time is how long that thread kept a sender waiting.
    SendMessageW(window, WM_NULL, 0, 0);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Outside the timed span, as is the done() check.
    std::this_thread::sleep_for(1ms);
  }
  std::sort(samples.begin(), samples.end());
  // With an even count this is the upper of the two middle samples: index 1000 of 2000.
  return {samples[samples.size() / 2], samples.back(), samples.size()};
}

}  // namespace

int main() {
  const std::wstring file = make_large_file();
  auto window = create_main_window(IDD_MAIN);
  auto file_box = bind_edit_box(*window, IDC_FILE);
  auto digest_box = bind_edit_box(*window, IDC_DIGEST);
  const AppWindow app{window, file_box, digest_box, std::make_shared<DropGeneration>(0)};
  register_drop_handler(*window, app);
  // The handle is null until this thread has brought the window up, hence the polling below.
  // launch::async matters: a deferred call would not start before loop.wait(), and the polling
  // would never end.
  auto loop = std::async(std::launch::async, [window] { return run_message_loop(*window); });
  while (window->handle() == nullptr) std::this_thread::sleep_for(10ms);
  HWND hwnd = static_cast<HWND>(window->handle());

  const Figures idle = measure(hwnd, [] { return false; }, 2000);

  const auto start = Clock::now();
  // Each send waits for the drop handler to return, so all eight drops have been handled before
  // the busy samples begin.
  for (int i = 0; i < 8; ++i) SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(file)), 0);
  // An MD5 digest is 32 hex digits. The buffer is larger than that, so a longer text is not cut to
  // 32 units and mistaken for a digest.
  auto digest_shown = [&] {
    wchar_t text[64] = {};
    GetWindowTextW(static_cast<HWND>(digest_box->handle()), text, 64);
    return lstrlenW(text) == 32;
  };
  // The limit ends the run if no digest appears; with at least 1 ms of sleep per sample, that
  // takes 1000 s or more.
  const Figures busy = measure(hwnd, digest_shown, 1000000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("round trip, no workers:          median %.3f ms, worst %.3f ms (%zu samples)\n", idle.median_ms,
              idle.worst_ms, idle.samples);
  std::printf("round trip, 8 workers x 1 GiB:   median %.3f ms, worst %.3f ms (%zu samples, %.1f s)\n",
              busy.median_ms, busy.worst_ms, busy.samples, seconds);
  // Posted, so this thread does not wait for the close itself; loop.wait() then holds it until the
  // message loop has ended.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  loop.wait();
  DeleteFileW(file.c_str());
  return 0;
}
