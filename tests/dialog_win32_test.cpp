// The main window as the dialog manager builds it from the program's own
// template: hidden until shown, a fixed frame with caption and minimise box,
// a drop target, and two empty read-only boxes that Tab moves between.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <type_traits>

#include "resource_ids.h"
#include "unique_handle_win32.hpp"

namespace dropsum {
namespace {

constexpr const wchar_t* PROGRAM = L"" DROPSUM_EXE;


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

}  // namespace
}  // namespace dropsum
