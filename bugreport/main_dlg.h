// CMainDlg: the consent dialog of the crash report sender, from dialog template 129. It tells
// the user that a report was made, shows the program's picture, and ends with 1000 ("发送"),
// 1 ("取消") or 2 (close box or Escape).
#pragma once

#include <windows.h>

namespace qorvin::bugreport {

// Resource ids of the program.
constexpr int kDialogTemplate = 129;
constexpr int kIconGroup = 128;
constexpr int kPictureImage = 201;  // combined with AND
constexpr int kPictureMask = 202;   // combined with OR, first
constexpr int kSendButton = 1000;

class CMainDlg {
 public:
  // Shows the dialog modally, owned by `owner` (may be null); returns its result.
  static int Show(HINSTANCE instance, HWND owner);

 private:
  explicit CMainDlg(HINSTANCE instance) : instance_(instance) {}
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void OnPaint(HWND dialog);
  void OnDestroy();

  HINSTANCE instance_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HBITMAP image_ = nullptr;
  HBITMAP mask_ = nullptr;
};

}  // namespace qorvin::bugreport
