// The window layer and the program under Wine, in-process, against the real
// dialog template (IDD_MAIN from this test's own resources) and real threads.
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "app_win32.hpp"
#include "bcrypt_md5.hpp"
#include "app_window.hpp"
#include "drop_intake.hpp"
#include "md5file/md5file.hpp"
#include "process_threads_win32.hpp"
#include "resource_ids.h"
#include "text.hpp"
#include "unique_handle_win32.hpp"
#include "window_win32.hpp"

namespace dropsum {
namespace {

using namespace std::chrono_literals;
using LoopResult = std::expected<int, MessageError>;

constexpr UINT WM_TEST_DESTROY_DIGEST_BOX = WM_APP + 1;
constexpr UINT WM_TEST_TWO_ERRORS = WM_APP + 2;
constexpr UINT WM_TEST_RESULT = WM_APP + 3;
constexpr UINT WM_TEST_MARK = WM_APP + 4;

std::string narrow(const std::wstring& text) {
  return text_from_system_units(std::u16string(text.begin(), text.end()));
}

// What a test waits for shows within moments on a quiet machine; the limit
// is for a machine busy with other work, and only a fault reaches it.
constexpr auto WAIT_LIMIT = 60s;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = WAIT_LIMIT, std::chrono::milliseconds poll = 5ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A folder of this test program's own in %TEMP%, with a trailing separator:
// ctest runs several test programs at once in one Wine prefix.
class TestFolder {
 public:
  TestFolder() {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    path_ = std::wstring(buffer) + L"dropsum-window-win32-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
  }
  [[nodiscard]] const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

const std::wstring& temp_dir() {
  static const TestFolder folder;
  return folder.path();
}

// A file in the temp folder; removed again by the destructor.
struct TempFile {
  TempFile(const std::wstring& name, const std::string& bytes) : path(temp_dir() + name), content(bytes) {
    std::ofstream(std::filesystem::path(path), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { DeleteFileW(path.c_str()); }
  std::wstring path;
  std::string content;
};

// An HDROP as the shell builds it: DROPFILES, then NUL-terminated wide paths.
// Movable memory unless asked otherwise (Wine's own drag and drop uses fixed).
HGLOBAL make_drop(const std::vector<std::wstring>& paths, UINT flags = GHND) {
  std::size_t units = 1;
  for (const auto& path : paths) units += path.size() + 1;
  HGLOBAL memory = GlobalAlloc(flags, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(header + 1);
  for (const auto& path : paths) {
    std::copy(path.begin(), path.end(), out);
    out += path.size() + 1;
  }
  GlobalUnlock(memory);
  return memory;
}

// A movable block that has been freed is no longer a handle.
bool released(HGLOBAL memory) { return GlobalFlags(memory) == GMEM_INVALID_HANDLE; }

// Sent messages as the window thread's window procedures are about to get
// them: the observer runs on the window thread, from hook_sent_messages()
// until the test ends.
namespace sent_messages {
std::function<void(const CWPSTRUCT&)> observer;

LRESULT CALLBACK before_window_procedure(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && observer) observer(*reinterpret_cast<const CWPSTRUCT*>(lparam));
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
}  // namespace sent_messages

// The main window with the program's handlers, its message loop running on
// a thread of its own, driven from the test thread as the shell would.
class WindowTest : public testing::Test {
 protected:
  using ExtraHandlers = std::function<void(MainWindow&, const AppWindow&)>;

  void start(const ExtraHandlers& extra = {}) {
    auto window = create_main_window(IDD_MAIN);
    auto file_box = bind_edit_box(*window, IDC_FILE);
    auto digest_box = bind_edit_box(*window, IDC_DIGEST);
    app_ = AppWindow{window, std::move(file_box), std::move(digest_box), std::make_shared<DropGeneration>(0)};
    register_drop_handler(*window, app_);
    window->set_program_handler(WM_TEST_MARK, [this](const WindowMessage&) -> HandlerResult {
      ++marks_handled_;
      return TRUE;
    });
    if (extra) extra(*window, app_);
    loop_ = std::async(std::launch::async, [this, window] {
      LoopResult result = run_message_loop(*window);
      // Seen before this thread ends, which destroys its windows.
      left_standing_ = IsWindowVisible(static_cast<HWND>(window->handle())) != FALSE;
      file_text_at_end_ = box_text(IDC_FILE);
      return result;
    });
    ASSERT_TRUE(eventually([&] { return window->handle() != nullptr && IsWindowVisible(hwnd()); }))
        << "the main window was not shown within " << WAIT_LIMIT.count() << " s";
    hwnd_ = hwnd();
  }

  void TearDown() override {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    if (loop_.valid() && hwnd_ != nullptr && IsWindow(hwnd_)) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (loop_.valid()) loop_.wait();
    sent_messages::observer = nullptr;
  }

  // observer sees each message sent to a window of the window thread before
  // its window procedure does, on that thread.
  void hook_sent_messages(std::function<void(const CWPSTRUCT&)> observer) {
    sent_messages::observer = std::move(observer);
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, sent_messages::before_window_procedure, nullptr,
                              GetWindowThreadProcessId(hwnd_, nullptr));
    ASSERT_NE(hook_, nullptr) << "the window thread could not be hooked: error " << GetLastError();
  }

  // Returns once the window thread has handled every message posted to it
  // before, and what those posted in turn: messages posted to one thread are
  // handled in the order they were posted.
  void wait_for_posted_messages() {
    for (int round = 0; round < 2; ++round) {
      const int marks = marks_handled_ + 1;
      PostMessageW(hwnd_, WM_TEST_MARK, 0, 0);
      ASSERT_TRUE(eventually([&] { return marks_handled_ >= marks; }))
          << "the window thread did not handle a posted message within " << WAIT_LIMIT.count() << " s";
    }
  }

  [[nodiscard]] HWND hwnd() const { return static_cast<HWND>(app_.window->handle()); }
  // The control that has the focus on the window's thread.
  [[nodiscard]] HWND focused_control() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_, nullptr), &info) ? info.hwndFocus : nullptr;
  }

  // The focus is the window thread's once its window is active, which the
  // display makes it in its own time: waited for.
  testing::AssertionResult focus_comes_to(int box) const {
    const HWND expected = GetDlgItem(hwnd_, box);
    HWND focus = nullptr;
    if (eventually([&] { return (focus = focused_control()) == expected; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waited " << WAIT_LIMIT.count() << " s for the focus to come to the "
                                       << control_name(expected) << "; it was last on " << control_name(focus);
  }

  [[nodiscard]] std::string control_name(HWND control) const {
    if (control == nullptr) return "no window";
    if (control == GetDlgItem(hwnd_, IDC_FILE)) return "file box";
    if (control == GetDlgItem(hwnd_, IDC_DIGEST)) return "digest box";
    return "window " + std::to_string(reinterpret_cast<std::uintptr_t>(control));
  }

  [[nodiscard]] std::string box_text(int id) const {
    wchar_t buffer[1024] = {};
    SendMessageW(GetDlgItem(hwnd_, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return narrow(buffer);
  }

  // Handled when this returns; the handle is only for checking its release.
  HGLOBAL drop(const std::vector<std::wstring>& paths) const {
    HGLOBAL memory = make_drop(paths);
    SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    return memory;
  }

  // Queued: the window thread takes several in a row, starting their
  // workers back to back.
  void post_drop(const std::vector<std::wstring>& paths) const {
    PostMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(paths)), 0);
  }

  // The digest box's text once it shows expected, or when waiting gave up.
  std::string digest_box_when(const std::string& expected) const {
    std::string text;
    eventually([&] { return (text = box_text(IDC_DIGEST)) == expected; });
    return text;
  }

  LoopResult finish() {
    if (loop_.wait_for(WAIT_LIMIT) != std::future_status::ready) {
      ADD_FAILURE() << "the message loop did not end within " << WAIT_LIMIT.count() << " s";
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
    return loop_.get();
  }

  AppWindow app_;
  HWND hwnd_ = nullptr;
  HHOOK hook_ = nullptr;
  std::atomic<int> marks_handled_ = 0;
  bool left_standing_ = false;
  std::string file_text_at_end_;
  std::future<LoopResult> loop_;
};

TEST_F(WindowTest, StartsWithEmptyBoxesFocusInFileBoxAndBoxesBoundFirst) {
  int fonts_handled = 0;
  bool boxes_bound_when_shown = false;
  start([&](MainWindow& window, const AppWindow& app) {
    // WM_SETFONT arrives before WM_INITDIALOG only; such messages get FALSE.
    window.set_program_handler(WM_SETFONT, [&](const WindowMessage&) -> HandlerResult {
      ++fonts_handled;
      return TRUE;
    });
    window.set_program_handler(WM_SHOWWINDOW, [&, app](const WindowMessage&) -> HandlerResult {
      boxes_bound_when_shown = app.file_box->handle() != nullptr && app.digest_box->handle() != nullptr;
      return FALSE;
    });
  });
  EXPECT_EQ(fonts_handled, 0);
  EXPECT_TRUE(boxes_bound_when_shown);
  EXPECT_EQ(box_text(IDC_FILE), "");
  EXPECT_EQ(box_text(IDC_DIGEST), "");
  EXPECT_TRUE(focus_comes_to(IDC_FILE));
}

// WM_INITDIALOG's result is the dialog procedure's own return: FALSE says the
// handler has set the focus, and the system leaves it there.
TEST_F(WindowTest, InitDialogHandlerThatSetsTheFocusKeepsIt) {
  start([](MainWindow& window, const AppWindow& app) {
    window.set_program_handler(WM_INITDIALOG, [app](const WindowMessage&) -> HandlerResult {
      SetFocus(static_cast<HWND>(app.digest_box->handle()));
      return FALSE;
    });
  });
  EXPECT_TRUE(focus_comes_to(IDC_DIGEST));
}

TEST_F(WindowTest, EnterEscOkCancelAndResizingLeaveTheWindowAsItIs) {
  start();
  RECT before{};
  GetWindowRect(GetDlgItem(hwnd_, IDC_DIGEST), &before);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&before), 2);

  SendMessageW(hwnd_, WM_COMMAND, IDOK, 0);
  SendMessageW(hwnd_, WM_COMMAND, IDCANCEL, 0);
  for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    PostMessageW(GetDlgItem(hwnd_, IDC_FILE), WM_KEYDOWN, key, 0);
    PostMessageW(GetDlgItem(hwnd_, IDC_FILE), WM_KEYUP, key, 0);
  }
  ShowWindow(hwnd_, SW_MINIMIZE);
  ShowWindow(hwnd_, SW_RESTORE);
  wait_for_posted_messages();  // the keys, and whatever they posted

  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(loop_.wait_for(0s), std::future_status::timeout);
  RECT after{};
  GetWindowRect(GetDlgItem(hwnd_, IDC_DIGEST), &after);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&after), 2);
  EXPECT_TRUE(EqualRect(&before, &after));
}

// Every text the digest box is given, in order, as the box gets it: read
// from outside, the computing text of a fast job may be gone already.
TEST_F(WindowTest, DropShowsNameAndComputingThenTheDigestOfTheFirstFile) {
  start();
  std::mutex texts_lock;
  std::vector<std::string> digest_box_texts;
  const HWND digest_box = GetDlgItem(hwnd_, IDC_DIGEST);
  hook_sent_messages([&](const CWPSTRUCT& message) {
    if (message.hwnd != digest_box || message.message != WM_SETTEXT) return;
    const std::lock_guard lock(texts_lock);
    digest_box_texts.push_back(narrow(reinterpret_cast<const wchar_t*>(message.lParam)));
  });
  const TempFile large(L"dropsum-large.bin", random_bytes(64 << 20, 1));
  const TempFile other(L"dropsum-other.bin", "other");
  const HGLOBAL handed_over = drop({large.path, other.path});
  EXPECT_TRUE(released(handed_over));
  EXPECT_EQ(box_text(IDC_FILE), "dropsum-large.bin");
  const std::string digest = bcrypt_md5_hex(large.content);
  EXPECT_EQ(digest_box_when(digest), digest);
  const std::lock_guard lock(texts_lock);
  EXPECT_EQ(digest_box_texts, (std::vector<std::string>{"计算中 / Computing...", digest}));
  EXPECT_EQ(app_.drop_generation->load(), 1u);
}

TEST_F(WindowTest, BurstOfDropsEndsWithTheNewestDigestAndEveryWorkerEnds) {
  start();
  const std::size_t threads_before = thread_count();
  std::vector<std::unique_ptr<TempFile>> files;
  for (unsigned i = 0; i < 40; ++i) {
    files.push_back(std::make_unique<TempFile>(L"dropsum-burst-" + std::to_wstring(i), random_bytes(100000 + i, i)));
  }
  for (const auto& file : files) drop({file->path});
  EXPECT_EQ(box_text(IDC_FILE), "dropsum-burst-39");
  EXPECT_EQ(digest_box_when(bcrypt_md5_hex(files.back()->content)), bcrypt_md5_hex(files.back()->content));
  std::size_t threads = 0;
  EXPECT_TRUE(eventually([&] { return (threads = thread_count()) <= threads_before; }))
      << threads << " threads " << WAIT_LIMIT.count() << " s after the newest digest was shown, " << threads_before
      << " before the drops";
  EXPECT_EQ(box_text(IDC_DIGEST), bcrypt_md5_hex(files.back()->content));
  EXPECT_EQ(app_.drop_generation->load(), 40u);
}

// Bursts of drops of one small file from another thread, each waited out
// until every worker has handed back: every burst must end with the newest
// drop's digest shown. A clean-up on one worker that takes another worker's
// cell in flight loses that result, and the box stays on the computing text;
// when cells were known by their address, about 2 bursts in 100 ended so.
TEST_F(WindowTest, EveryBurstOfDropsEndsWithTheNewestResult) {
  constexpr int BURSTS = 300;
  constexpr int DROPS_PER_BURST = 8;
  std::atomic<int> hand_backs = 0;  // counted after the layer's own handler
  start([&](MainWindow& window, const AppWindow&) {
    window.add_internal_handler(WM_RUN_ON_UI, [&](const WindowMessage&) -> HandlerResult {
      ++hand_backs;
      return TRUE;
    });
  });
  const TempFile file(L"dropsum-small.txt", "small");
  const std::string digest = bcrypt_md5_hex(file.content);
  int lost = 0;
  for (int burst = 1; burst <= BURSTS; ++burst) {
    for (int i = 0; i < DROPS_PER_BURST; ++i) post_drop({file.path});
    ASSERT_TRUE(eventually([&] { return hand_backs == burst * DROPS_PER_BURST; }, WAIT_LIMIT, 1ms))
        << "burst " << burst << ": " << hand_backs << " results handed back, waited for "
        << burst * DROPS_PER_BURST;
    if (box_text(IDC_DIGEST) != digest) ++lost;
  }
  EXPECT_EQ(lost, 0) << "bursts whose newest result was lost, of " << BURSTS;
  EXPECT_EQ(app_.drop_generation->load(), std::uint64_t{BURSTS} * DROPS_PER_BURST);
}

TEST_F(WindowTest, PathLongerThanMaxPathIsNamedAndDigestedWhole) {
  start();
  std::wstring directory = L"\\\\?\\" + temp_dir() + L"dropsum-long";
  CreateDirectoryW(directory.c_str(), nullptr);
  std::vector<std::wstring> created{directory};
  while (directory.size() < 300) {
    directory += L"\\" + std::wstring(40, L'd');
    CreateDirectoryW(directory.c_str(), nullptr);
    created.push_back(directory);
  }
  const std::wstring file = directory + L"\\long-name.txt";
  const std::string content = "a file deep down";
  {
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(handle.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  }

  drop({file.substr(4)});  // as the shell hands it over, without the prefix
  EXPECT_EQ(box_text(IDC_FILE), "long-name.txt");
  EXPECT_EQ(digest_box_when(bcrypt_md5_hex(content)), bcrypt_md5_hex(content));

  DeleteFileW(file.c_str());
  for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
}

TEST_F(WindowTest, ForgedRunOnUiMessagesAreIgnored) {
  start();
  const int marker = 0;
  SendMessageW(hwnd_, WM_RUN_ON_UI, WM_RUN_ON_UI, 0x12345678);                          // never given out
  SendMessageW(hwnd_, WM_RUN_ON_UI, WM_RUN_ON_UI, reinterpret_cast<LPARAM>(&marker));  // an address, not a number
  SendMessageW(hwnd_, WM_RUN_ON_UI, 0x1234, 0x12345678);                                // wrong tag
  const TempFile file(L"dropsum-after-forgery.txt", "still working");
  drop({file.path});
  EXPECT_EQ(digest_box_when(bcrypt_md5_hex(file.content)), bcrypt_md5_hex(file.content));
}

// A program handler's value is the message's result as the sender gets it:
// through DWLP_MSGRESULT for most messages, as the dialog procedure's own
// return for the few that take it so.
TEST_F(WindowTest, ProgramHandlerValueIsTheResultTheSenderGets) {
  struct Case {
    UINT number;
    WPARAM wparam;
    LRESULT result;
  };
  const Case cases[] = {
      {WM_TEST_RESULT, 0, 0x12345},
      {WM_COMMAND, MAKEWPARAM(0x7777, 0), 7},  // a control without internal handlers
      {WM_CTLCOLORSTATIC, 0, reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))},
      {WM_QUERYDRAGICON, 0, 0x5678},
  };
  start([&cases](MainWindow& window, const AppWindow&) {
    for (const Case& c : cases) {
      window.set_program_handler(c.number, [result = c.result](const WindowMessage&) -> HandlerResult { return result; });
    }
  });
  for (const Case& c : cases) EXPECT_EQ(SendMessageW(hwnd_, c.number, c.wparam, 0), c.result) << "message " << c.number;
}

// A hook on the window thread that sees a hand-back's message arrive sends
// the same message, the same window and number, with a wrong tag: the
// forgery does not run the call, the real message still does.
namespace forgery {
std::atomic<bool>* ran = nullptr;
bool sent = false;
bool ran_by_forgery = true;

LRESULT CALLBACK before_window_procedure(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && message->message == WM_RUN_ON_UI && message->wParam == WM_RUN_ON_UI && !sent) {
    sent = true;
    SendMessageW(message->hwnd, WM_RUN_ON_UI, 0x1234, message->lParam);
    ran_by_forgery = *ran;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
}  // namespace forgery

TEST_F(WindowTest, ForgedTagNeverRunsAWaitingHandBack) {
  std::atomic<bool> ran{false};
  forgery::ran = &ran;
  HHOOK hook = nullptr;
  // WM_TEST_RESULT with 1 hooks the window thread, with 0 unhooks it.
  start([&hook](MainWindow& window, const AppWindow&) {
    window.set_program_handler(WM_TEST_RESULT, [&hook](const WindowMessage& message) -> HandlerResult {
      if (message.wparam)
        hook = SetWindowsHookExW(WH_CALLWNDPROC, forgery::before_window_procedure, nullptr, GetCurrentThreadId());
      else
        UnhookWindowsHookEx(hook);
      return TRUE;
    });
  });
  SendMessageW(hwnd_, WM_TEST_RESULT, 1, 0);
  ASSERT_NE(hook, nullptr);
  win32_window_layer().run_on_ui_thread(app_.window, [&ran]() -> std::expected<void, OwnedError> {
    ran = true;
    return {};
  });
  SendMessageW(hwnd_, WM_TEST_RESULT, 0, 0);
  EXPECT_TRUE(forgery::sent);
  EXPECT_FALSE(forgery::ran_by_forgery);
  EXPECT_TRUE(ran);
}

TEST_F(WindowTest, CloseEndsTheLoopWithZeroAndReleasesTheHandlers) {
  start();
  EXPECT_EQ(app_.drop_generation.use_count(), 2);  // ours and the drop handler's clone
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  const LoopResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(app_.window->handle(), nullptr);
  EXPECT_EQ(app_.drop_generation.use_count(), 1);

  // A result arriving now is destroyed unrun, and the call returns.
  bool ran = false;
  auto destroyed = std::make_shared<int>(0);
  std::weak_ptr<int> watch = destroyed;
  win32_window_layer().run_on_ui_thread(app_.window, [&ran, keep = std::move(destroyed)]() -> std::expected<void, OwnedError> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

// The detach at WM_NCDESTROY does not hang on what the handler returned.
TEST_F(WindowTest, FailingDestroyHandlerStillDetachesAndReleasesTheHandlers) {
  start([](MainWindow& window, const AppWindow&) {
    window.set_program_handler(WM_NCDESTROY, [](const WindowMessage&) -> HandlerResult {
      return std::unexpected(OwnedError(WindowError{ERROR_ACCESS_DENIED}));
    });
  });
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  const LoopResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "WM WM(0x0082) - " + WindowError{ERROR_ACCESS_DENIED}.text());
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(app_.window->handle(), nullptr);
  EXPECT_EQ(app_.drop_generation.use_count(), 1);  // the drop handler's clone is gone
}

TEST_F(WindowTest, FailedBoxUpdateInTheDropHandlerEndsTheLoop) {
  start([](MainWindow& window, const AppWindow& app) {
    window.set_program_handler(WM_TEST_DESTROY_DIGEST_BOX, [app](const WindowMessage&) -> HandlerResult {
      DestroyWindow(static_cast<HWND>(app.digest_box->handle()));
      return TRUE;
    });
  });
  SendMessageW(hwnd_, WM_TEST_DESTROY_DIGEST_BOX, 0, 0);
  const TempFile file(L"dropsum-named.txt", "x");
  const HGLOBAL handed_over = drop({file.path});
  EXPECT_TRUE(released(handed_over));
  const LoopResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message().number, WM_DROPFILES);
  EXPECT_EQ(result.error().text(), "WM WM(0x0233) - " + WindowError{ERROR_INVALID_WINDOW_HANDLE}.text());
  EXPECT_EQ(file_text_at_end_, "dropsum-named.txt");  // the name was already shown
  EXPECT_EQ(app_.drop_generation->load(), 0u);
  EXPECT_TRUE(left_standing_);
}

// An empty first path is counted as one file whose query answers 0 with no
// error set: the handler fails with code 0, changes neither box, and the
// drop is released all the same.
TEST_F(WindowTest, FailedPathQueryEndsTheLoopAndReleasesTheDrop) {
  start();
  const HGLOBAL handed_over = drop({L""});
  EXPECT_TRUE(released(handed_over));
  const LoopResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "WM WM(0x0233) - " + WindowError{0}.text());
  EXPECT_EQ(file_text_at_end_, "");
  EXPECT_EQ(app_.drop_generation->load(), 0u);
}

TEST_F(WindowTest, FailedBoxUpdateInADeliveredResultEndsTheLoop) {
  start();
  // The box goes as the worker's result arrives, before the window takes it.
  const HWND digest_box = GetDlgItem(hwnd_, IDC_DIGEST);
  hook_sent_messages([digest_box](const CWPSTRUCT& message) {
    if (message.message == WM_RUN_ON_UI && message.wParam == WM_RUN_ON_UI && IsWindow(digest_box))
      DestroyWindow(digest_box);
  });
  const TempFile file(L"dropsum-delivered.bin", "delivered into no box");
  drop({file.path});
  const LoopResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message().number, WM_RUN_ON_UI);
  EXPECT_EQ(result.error().text(), "WM WM(0xbfff) - " + WindowError{ERROR_INVALID_WINDOW_HANDLE}.text());
  ASSERT_NE(result.error().source().target<WindowError>(), nullptr);
}

TEST_F(WindowTest, SecondErrorBeforeTheLoopLeavesReplacesTheFirst) {
  start([](MainWindow& window, const AppWindow&) {
    window.set_program_handler(WM_TEST_TWO_ERRORS, [&window](const WindowMessage&) -> HandlerResult {
      // Not a drop: the nested drop handler fails first (handle invalid).
      SendMessageW(static_cast<HWND>(window.handle()), WM_DROPFILES, 0x1234, 0);
      return std::unexpected(OwnedError(WindowError{ERROR_ACCESS_DENIED}));
    });
  });
  SendMessageW(hwnd_, WM_TEST_TWO_ERRORS, 0, 0);
  const LoopResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "WM WM(0x8002) - " + WindowError{ERROR_ACCESS_DENIED}.text());
}

// In fixed memory, as Wine's own drag and drop makes it, the release inside
// DragQueryFileW leaves the last error alone; an empty first path is counted
// as one file whose queries answer 0 without setting an error. They must
// report 0 then, not the error an earlier call left behind.
TEST(HDropFiles, AFailingQueryReportsItsOwnErrorNeverAStaleOne) {
  HGLOBAL memory = make_drop({L""}, GMEM_FIXED | GMEM_ZEROINIT);
  HDropFiles drop(static_cast<HDROP>(memory));
  SetLastError(ERROR_ACCESS_DENIED);
  ASSERT_EQ(drop.file_count().result, 1u);
  SetLastError(ERROR_ACCESS_DENIED);
  const DropQuery length = drop.first_path_length();
  EXPECT_EQ(length.result, 0u);
  EXPECT_EQ(length.last_error, 0u);
  char16_t buffer[8] = {};
  SetLastError(ERROR_ACCESS_DENIED);
  const DropQuery written = drop.query_first_path(buffer);
  EXPECT_EQ(written.result, 0u);
  EXPECT_EQ(written.last_error, 0u);
  drop.finish();
}

// A count query that answers 0 with no error of its own is a drop that names
// no file, which the handler ignores: the count must report no error then,
// not the one an earlier call left behind, or the program would end with the
// fatal box. Windows answers so for a list without names; Wine counts one
// there, and answers so for memory that it cannot read (a drop freed early).
TEST(HDropFiles, ACountOfNoFilesReportsOnlyItsOwnError) {
  void* const unreadable = VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(unreadable, nullptr);
  const HGLOBAL no_names = make_drop({}, GMEM_FIXED | GMEM_ZEROINIT);
  int counted_none_without_error = 0;
  for (const HDROP handle : {static_cast<HDROP>(no_names), static_cast<HDROP>(unreadable)}) {
    SetLastError(0);
    const UINT count = DragQueryFileW(handle, 0xFFFFFFFF, nullptr, 0);
    const DWORD own_error = GetLastError();
    if (count == 0 && own_error == 0) ++counted_none_without_error;
    HDropFiles drop(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    const DropQuery counted = drop.file_count();
    EXPECT_EQ(counted.result, count);
    EXPECT_EQ(counted.last_error, own_error);
  }
  EXPECT_GE(counted_none_without_error, 1) << "no drop here whose count answers 0 without an error";
  GlobalFree(no_names);
  VirtualFree(unreadable, 0, MEM_RELEASE);
}

enum class OwnDialog { MAIN_WINDOW, FATAL_BOX };

const std::string NO_MAIN_WINDOW = "no main window of this process was shown within " +
                                   std::to_string(WAIT_LIMIT.count()) + " s";
const std::string NO_FATAL_BOX = "no fatal box of this process was shown within " +
                                 std::to_string(WAIT_LIMIT.count()) + " s";

// A visible dialog of this process captioned "Dropsum", or null: the main
// window is the one with the file box.
HWND find_own_dialog(OwnDialog kind) {
  struct Search {
    OwnDialog kind;
    HWND found = nullptr;
  } search{kind};
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(out);
        wchar_t text[16] = {};
        wchar_t type[16] = {};
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        GetWindowTextW(window, text, 16);
        GetClassNameW(window, type, 16);
        const bool main_window = GetDlgItem(window, IDC_FILE) != nullptr;
        if (process != GetCurrentProcessId() || lstrcmpW(text, L"Dropsum") != 0 || lstrcmpW(type, L"#32770") != 0 ||
            !IsWindowVisible(window) || main_window != (search.kind == OwnDialog::MAIN_WINDOW))
          return TRUE;
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of a message box's static controls.
std::vector<std::string> static_texts(HWND box) {
  std::vector<std::string> texts;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t type[16] = {};
    GetClassNameW(child, type, 16);
    if (lstrcmpiW(type, L"Static") != 0) continue;
    wchar_t line[256] = {};
    GetWindowTextW(child, line, 256);
    texts.push_back(narrow(line));
  }
  return texts;
}

// The whole program, run on a thread of its own; its window is found among
// the desktop's windows by process, since other test programs may show
// windows of the same class and caption at the same time.
class ProgramRun {
 public:
  explicit ProgramRun(FatalBox show_box)
      : result_(std::async(std::launch::async, [show_box = std::move(show_box)] { return run_dropsum(show_box); })) {}
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    // Never leave the program running: the future's destructor would wait.
    if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
      if (HWND window = find_window()) PostMessageW(window, WM_CLOSE, 0, 0);
      if (HWND box = find_own_dialog(OwnDialog::FATAL_BOX)) PostMessageW(box, WM_COMMAND, IDOK, 0);
      result_.wait();
    }
  }

  [[nodiscard]] HWND wait_for_window() const {
    HWND window = nullptr;
    eventually([&] { return (window = find_window()) != nullptr; });
    return window;
  }

  [[nodiscard]] bool ended_within(std::chrono::milliseconds limit) const {
    return result_.wait_for(limit) == std::future_status::ready;
  }

  [[nodiscard]] std::optional<int> exit_code() {
    if (result_.wait_for(WAIT_LIMIT) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  static HWND find_window() { return find_own_dialog(OwnDialog::MAIN_WINDOW); }

  std::future<int> result_;
};

// A failing drop leads to the fatal box, then exit code 0.
TEST(Program, FailedDropShowsTheFatalBoxAndReturnsZero) {
  std::vector<std::string> shown;
  ProgramRun program([&](const std::string& text) { shown.push_back(text); });
  HWND window = program.wait_for_window();
  ASSERT_NE(window, nullptr) << NO_MAIN_WINDOW;
  SendMessageW(window, WM_DROPFILES, 0x1234, 0);  // a handle that is not a drop
  EXPECT_EQ(program.exit_code(), 0) << "nullopt: the program did not end within " << WAIT_LIMIT.count() << " s";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "WM WM(0x0233) - " + WindowError{ERROR_INVALID_HANDLE}.text());
}

TEST(Program, ClosingShowsNoBoxAndReturnsZero) {
  int boxes = 0;
  ProgramRun program([&](const std::string&) { ++boxes; });
  HWND window = program.wait_for_window();
  ASSERT_NE(window, nullptr) << NO_MAIN_WINDOW;
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exit_code(), 0) << "nullopt: the program did not end within " << WAIT_LIMIT.count() << " s";
  EXPECT_EQ(boxes, 0);
}

// The real program with its fatal box up, opened by a failed drop.
class FatalBoxUp : public testing::Test {
 protected:
  void SetUp() override {
    window_ = program_.wait_for_window();
    ASSERT_NE(window_, nullptr) << NO_MAIN_WINDOW;
    SendMessageW(window_, WM_DROPFILES, 0x1234, 0);  // a handle that is not a drop
    ASSERT_TRUE(eventually([&] { return (box_ = find_own_dialog(OwnDialog::FATAL_BOX)) != nullptr; })) << NO_FATAL_BOX;
    ASSERT_THAT(static_texts(box_), testing::Contains(FIRST_ERROR));
  }

  // The box stays with the error that ended the loop until OK ends the program.
  void expect_box_stays_until_ok() {
    // A WM_QUIT reaching the box hides it within moments, and ends the call.
    EXPECT_FALSE(program_.ended_within(1s));
    EXPECT_TRUE(IsWindowVisible(box_));
    EXPECT_THAT(static_texts(box_), testing::Contains(FIRST_ERROR));
    PostMessageW(box_, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program_.exit_code(), 0) << "nullopt: the program did not end within " << WAIT_LIMIT.count() << " s";
  }

  const std::string FIRST_ERROR = "WM WM(0x0233) - " + WindowError{ERROR_INVALID_HANDLE}.text();
  ProgramRun program_{show_fatal_box};
  HWND window_ = nullptr;
  HWND box_ = nullptr;
};

// A handler error while the fatal box is up (a worker's result delivered into
// the same broken box, say) ends nothing, and the main window stays shown and
// enabled.
TEST_F(FatalBoxUp, AnotherHandlerErrorLeavesTheBoxWithTheFirstError) {
  // A window object for the program's window, to deliver a failing callable.
  const auto target = std::make_shared<MainWindow>(IDD_MAIN);
  target->set_handle(window_);
  bool ran = false;
  win32_window_layer().run_on_ui_thread(target, [&ran]() -> std::expected<void, OwnedError> {
    ran = true;
    return std::unexpected(OwnedError(WindowError{ERROR_ACCESS_DENIED}));
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_TRUE(IsWindowEnabled(window_));
  expect_box_stays_until_ok();
}

TEST_F(FatalBoxUp, ClosingTheWindowLeavesTheBox) {
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window_));
  expect_box_stays_until_ok();
}

// The real fatal box: no owner, caption "Dropsum", the text, the error icon
// and one OK button, which ends the call.
TEST(FatalBox, ShowsTheTextWithCaptionErrorIconAndOneOkButton) {
  const std::string text = "WM WM(0x0233) - [5] 拒绝访问 / access denied";
  auto shown = std::async(std::launch::async, [&text] { show_fatal_box(text); });
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = find_own_dialog(OwnDialog::FATAL_BOX)) != nullptr; })) << NO_FATAL_BOX;
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);

  std::vector<int> buttons;
  bool error_icon = false;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t type[16] = {};
    GetClassNameW(child, type, 16);
    if (lstrcmpiW(type, L"Button") == 0) buttons.push_back(GetDlgCtrlID(child));
    if (lstrcmpiW(type, L"Static") != 0) continue;
    const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    if (icon != nullptr && icon == LoadIconW(nullptr, IDI_ERROR)) error_icon = true;
  }
  EXPECT_THAT(static_texts(box), testing::Contains(text));
  EXPECT_TRUE(error_icon);
  EXPECT_EQ(buttons, std::vector<int>{IDOK});

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(shown.wait_for(WAIT_LIMIT), std::future_status::ready) << "OK did not end the box's call";
}

bool failed_fast(int exit_code) { return static_cast<DWORD>(exit_code) == STATUS_STACK_BUFFER_OVERRUN; }

TEST(FatalStop, ReportsOnStandardErrorThenFailsFast) {
  EXPECT_EXIT(gui_internal_failure("GetMessageW", ERROR_INVALID_HANDLE), failed_fast,
              "GUI internals are not supposed to fail\\. GetMessageW: \\[6\\] ");
  EXPECT_EXIT(
      {
        auto window = create_main_window(IDD_MAIN);
        auto box = bind_edit_box(*window, IDC_FILE);
        window->mark_window_created();
        window->set_program_handler(WM_DROPFILES, [](const WindowMessage&) -> HandlerResult { return TRUE; });
      },
      failed_fast, "GUI internals are not supposed to fail");
}

}  // namespace
}  // namespace dropsum
