// The main window as the dialog manager builds it from the program's own
// template: hidden until shown, a fixed frame with caption and minimise box,
// a drop target, two empty read-only boxes that Tab moves between, and its
// font at the size Windows draws it, every character whole; and the dialog
// procedure's results as a sender gets them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "drop_intake.hpp"
#include "md5file/md5file.hpp"
#include "resource_ids.h"
#include "text.hpp"
#include "unique_handle_win32.hpp"
#include "window_win32.hpp"

namespace dropsum {
namespace {

constexpr const wchar_t* PROGRAM = L"" DROPSUM_EXE;

using UniqueDc = UniqueAny<HDC, DeleteDC>;
using UniqueBitmap = UniqueAny<HBITMAP, DeleteObject>;
using UniqueFont = UniqueAny<HFONT, DeleteObject>;

// TRUE for WM_INITDIALOG: the dialog manager then focuses the first tab stop.
INT_PTR CALLBACK default_dialog_procedure(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// A text drawn black on white with one font: how dark each pixel is, 0 for
// none to 255 for full ink (the darkest colour channel, so that grey and
// sub-pixel smoothing count as ink too).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> darkness;

  std::uint8_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return darkness[static_cast<std::size_t>(y * width + x)];
  }
};

Picture draw_text(HFONT font, std::wstring_view text, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  // The bitmap outlives the DC it is selected into.
  const UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  Picture picture{width, height, {}};
  if (!bitmap || !dc) return picture;
  const HGDIOBJ old_bitmap = SelectObject(dc.get(), bitmap.get());
  const HGDIOBJ old_font = SelectObject(dc.get(), font);
  PatBlt(dc.get(), 0, 0, width, height, WHITENESS);
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), RGB(0, 0, 0));
  TextOutW(dc.get(), 0, 0, text.data(), static_cast<int>(text.size()));
  GdiFlush();
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    const std::uint8_t* pixel = pixels + 4 * i;
    picture.darkness.push_back(static_cast<std::uint8_t>(255 - std::min({pixel[0], pixel[1], pixel[2]})));
  }
  SelectObject(dc.get(), old_font);
  SelectObject(dc.get(), old_bitmap);
  return picture;
}

struct Strokes {
  int reference_cells = 0;  // cells of the reduced large drawing at least half as covered as its fullest
  int lost_cells = 0;       // of those, cells with no ink within a pixel in the small drawing
};

// The large drawing reduced to the small one's grid: the sum of each cell's
// darkness.
std::vector<int> reduce(const Picture& large, int scale, int width, int height) {
  std::vector<int> coverage(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int& sum = coverage[static_cast<std::size_t>(y * width + x)];
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) sum += large.at(x * scale + dx, y * scale + dy);
      }
    }
  }
  return coverage;
}

bool inked_near(const Picture& picture, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (picture.at(x + dx, y + dy) > 0) return true;
    }
  }
  return false;
}

// Compares a glyph as drawn at the dialog's size with the same glyph drawn
// SCALE times as large and reduced to the same grid: a stroke the small
// drawing dropped leaves reference cells with no ink anywhere near them. The
// two may sit a pixel apart (a face's own bitmaps for small sizes are drawn
// apart from its outlines), so the best of the shifts by one pixel counts.
Strokes compare_with_large(const Picture& small, const Picture& large, int scale) {
  const std::vector<int> coverage = reduce(large, scale, small.width, small.height);
  const int fullest = *std::max_element(coverage.begin(), coverage.end());
  std::vector<std::pair<int, int>> reference;
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      const int cell = coverage[static_cast<std::size_t>(y * small.width + x)];
      if (fullest > 0 && 2 * cell >= fullest) reference.emplace_back(x, y);
    }
  }
  Strokes best{static_cast<int>(reference.size()), static_cast<int>(reference.size())};
  for (int shift_y = -1; shift_y <= 1; ++shift_y) {
    for (int shift_x = -1; shift_x <= 1; ++shift_x) {
      const auto lost = std::count_if(reference.begin(), reference.end(), [&](const auto& cell) {
        return !inked_near(small, cell.first + shift_x, cell.second + shift_y);
      });
      best.lost_cells = std::min(best.lost_cells, static_cast<int>(lost));
    }
  }
  return best;
}

class MainWindowTemplate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_) << "cannot load " << DROPSUM_EXE;
    HRSRC found = FindResourceW(program_.get(), MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    auto* dialog_template = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(program_.get(), found)));
    ASSERT_NE(dialog_template, nullptr);
    dialog_.reset(CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog_template, nullptr,
                                             default_dialog_procedure, 0));
    ASSERT_TRUE(dialog_) << "CreateDialogIndirectParamW failed: " << GetLastError();
  }

  HWND window() const { return dialog_.get(); }
  HWND box(int id) const { return GetDlgItem(dialog_.get(), id); }

  UniqueModule program_{LoadLibraryExW(PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE)};
  UniqueWindow dialog_;
};

TEST_F(MainWindowTemplate, OpensHiddenWithFixedFrameCaptionAndDropTarget) {
  EXPECT_FALSE(IsWindowVisible(window()));
  EXPECT_EQ(window_text(window()), L"Dropsum");

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_EXSTYLE));
  struct Flag {
    const char* name;
    DWORD bits, value;
    bool set;
  };
  const Flag flags[] = {
      {"WS_CAPTION", WS_CAPTION, style, true},
      {"WS_SYSMENU", WS_SYSMENU, style, true},  // close button
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX, style, true},
      {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX, style, false},
      {"WS_THICKFRAME", WS_THICKFRAME, style, false},  // not resizable
      {"WS_EX_ACCEPTFILES", WS_EX_ACCEPTFILES, ex_style, true},
      {"WS_EX_APPWINDOW", WS_EX_APPWINDOW, ex_style, true},
  };
  for (const auto& flag : flags) {
    EXPECT_EQ((flag.value & flag.bits) == flag.bits, flag.set) << flag.name;
  }

  ShowWindow(window(), SW_SHOWNORMAL);
  EXPECT_TRUE(IsWindowVisible(window()));
}

TEST_F(MainWindowTemplate, OpensCentredOnTheScreen) {
  ShowWindow(window(), SW_SHOWNORMAL);
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(window(), &frame));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window(), MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
  EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);
}

TEST_F(MainWindowTemplate, BoxesAreEmptyReadOnlyScrollingEdits) {
  for (int id : {IDC_FILE, IDC_DIGEST}) {
    SCOPED_TRACE(id);
    HWND edit = box(id);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(CompareStringOrdinal(class_name(edit).c_str(), -1, L"Edit", -1, TRUE), CSTR_EQUAL);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(edit, GWL_STYLE));
    EXPECT_EQ(style & (ES_READONLY | ES_AUTOHSCROLL), DWORD{ES_READONLY | ES_AUTOHSCROLL});
    EXPECT_EQ(window_text(edit), L"");

    // Typing changes nothing; the program itself can still write the box.
    SendMessageW(edit, WM_CHAR, L'x', 0);
    EXPECT_EQ(window_text(edit), L"");
    ASSERT_TRUE(SetWindowTextW(edit, L"0123456789abcdef"));
    EXPECT_EQ(window_text(edit), L"0123456789abcdef");
  }
}

TEST_F(MainWindowTemplate, TabMovesBetweenTheTwoBoxesOnly) {
  HWND file = box(IDC_FILE), digest = box(IDC_DIGEST);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(GetNextDlgTabItem(window(), nullptr, FALSE), file);  // first focus
  EXPECT_EQ(GetNextDlgTabItem(window(), file, FALSE), digest);
  EXPECT_EQ(GetNextDlgTabItem(window(), digest, FALSE), file);
  EXPECT_EQ(GetNextDlgTabItem(window(), file, TRUE), digest);
}

// On Windows the template's 宋体 at 9 pt is 12 px high with 6 px half-width
// letters: the 212 x 140 dialog units make a client area of 318 x 210. A
// substitute font one pixel taller gives 228; one of 16 px gives 280.
TEST_F(MainWindowTemplate, ClientAreaIsNearlyWhatWindowsGives) {
  RECT client{};
  ASSERT_TRUE(GetClientRect(window(), &client));
  EXPECT_EQ(client.right, 318);
  EXPECT_GE(client.bottom, 210);
  EXPECT_LE(client.bottom, 230);
}

// Every character the window shows or may show (its labels, the computing
// and error texts, digests, file names) keeps all its strokes in the
// dialog's font. An outline face drawn at 12 px without hinting drops thin
// strokes: a hyphen vanishes, "请" looks like "诗", "中" like "十".
TEST_F(MainWindowTemplate, DialogFontDrawsEveryCharacterWhole) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window(), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTW face{};
  ASSERT_EQ(GetObjectW(font, sizeof face, &face), int{sizeof face});
  constexpr int SCALE = 8;
  const int cell = 2 * std::abs(face.lfHeight);
  face.lfHeight *= SCALE;
  face.lfWidth *= SCALE;
  const UniqueFont large_font(CreateFontIndirectW(&face));
  ASSERT_TRUE(large_font);

  std::wstring shown = L"big-sparse_file.2.bin ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789";
  for (std::string_view text : {COMPUTING_TEXT, ERROR_PREFIX}) {
    const std::u16string units = utf8_to_utf16(text);
    shown.append(units.begin(), units.end());
  }
  for (HWND child = GetWindow(window(), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    shown += window_text(child);
  }
  std::string broken;
  for (const wchar_t character : std::set<wchar_t>(shown.begin(), shown.end())) {
    if (character == L' ') continue;
    const std::wstring_view glyph(&character, 1);
    const Strokes strokes = compare_with_large(draw_text(font, glyph, cell, cell),
                                               draw_text(large_font.get(), glyph, cell * SCALE, cell * SCALE), SCALE);
    if (strokes.reference_cells == 0 || strokes.lost_cells > 0) {
      broken += text_from_system_units(std::u16string(1, static_cast<char16_t>(character))) + " lost " +
                std::to_string(strokes.lost_cells) + " of " + std::to_string(strokes.reference_cells) + " cells; ";
    }
  }
  EXPECT_EQ(broken, "");
}

// A program handler's value is the result the sender gets, as the dialog
// manager takes it from the dialog procedure: for the messages whose result
// the procedure returns itself (the seven colour messages, WM_COMPAREITEM,
// WM_VKEYTOITEM, WM_CHARTOITEM, WM_QUERYDRAGICON; WM_INITDIALOG's result,
// which decides the focus, is not sent but seen in window_win32_test) as its
// return, for any other through DWLP_MSGRESULT. No value is TRUE, which is
// what the procedure returns when it sets DWLP_MSGRESULT; a 0 after another
// value shows that DWLP_MSGRESULT is set each time, and a 0 where the
// default processing would answer otherwise (WM_NCHITTEST for the middle of
// the window: HTCLIENT) that the procedure tells the dialog manager it has
// handled the message. Last in this program: its loop sets the process up
// as the program does.
TEST(DialogProcedure, AHandlersValueIsTheResultTheSenderGets) {
  using namespace std::chrono_literals;
  const auto brush = [](int stock) { return reinterpret_cast<LRESULT>(GetStockObject(stock)); };
  const struct {
    UINT number;
    LRESULT result;
  } cases[] = {
      {WM_CTLCOLORMSGBOX, brush(WHITE_BRUSH)},
      {WM_CTLCOLOREDIT, brush(LTGRAY_BRUSH)},
      {WM_CTLCOLORLISTBOX, brush(GRAY_BRUSH)},
      {WM_CTLCOLORBTN, brush(DKGRAY_BRUSH)},
      {WM_CTLCOLORDLG, brush(BLACK_BRUSH)},
      {WM_CTLCOLORSCROLLBAR, brush(NULL_BRUSH)},
      {WM_CTLCOLORSTATIC, brush(DC_BRUSH)},
      {WM_COMPAREITEM, -1},
      {WM_VKEYTOITEM, -2},
      {WM_CHARTOITEM, 5},
      {WM_QUERYDRAGICON, 0x5678},
      {WM_APP + 7, 0x12345},  // through DWLP_MSGRESULT
      {WM_APP + 8, 0},
      {WM_NCHITTEST, HTNOWHERE},
  };
  auto window = create_main_window(IDD_MAIN);
  for (const auto& c : cases)
    window->set_program_handler(c.number, [result = c.result](const WindowMessage&) -> HandlerResult { return result; });
  std::expected<int, MessageError> loop_result = 0;
  std::atomic<DWORD> loop_thread{0};
  std::thread loop([&] {
    loop_thread = GetCurrentThreadId();
    loop_result = run_message_loop(*window);
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(window->handle() != nullptr && IsWindowVisible(static_cast<HWND>(window->handle()))) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const HWND dialog = static_cast<HWND>(window->handle());
  if (dialog != nullptr) {
    RECT frame{};
    GetWindowRect(dialog, &frame);
    const LPARAM middle = MAKELPARAM((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
    for (const auto& c : cases) {
      const LRESULT result = SendMessageW(dialog, c.number, 0, c.number == WM_NCHITTEST ? middle : 0);
      EXPECT_EQ(result, c.result) << "message 0x" << std::hex << c.number;
    }
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  } else {
    ADD_FAILURE() << "the window did not open within 20 s";
    PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);
  }
  loop.join();
  EXPECT_TRUE(loop_result.has_value());
}

}  // namespace
}  // namespace dropsum
