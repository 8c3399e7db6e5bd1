// The consent dialog (see main_dlg.h). Its texts are set when it starts, so the template holds
// only the layout; the picture is drawn on every paint from the two bitmaps, the mask first with
// OR, then the image with AND, which leaves the background showing around the picture.
#include "main_dlg.h"

#include <commctrl.h>

namespace qorvin::bugreport {
namespace {

constexpr wchar_t kCaption[] = L"错误提示";
constexpr wchar_t kMessage[] =
    L"非常抱歉，Qorvin遇到未知错误。我们已经生成了一个关于该错误的报告（不含任何用户隐私信息），"
    L"希望您同意将此报告发送给我们以促进游戏盒的改进。";
constexpr wchar_t kSendText[] = L"发送";
constexpr wchar_t kCancelText[] = L"取消";
constexpr int kPictureX = 20, kPictureY = 35, kPictureWidth = 45, kPictureHeight = 46;

// The static text has the id -1, which GetDlgItem cannot tell from other such controls.
BOOL CALLBACK SetMessageText(HWND child, LPARAM) {
  wchar_t className[16] = {};
  GetClassNameW(child, className, 16);
  if (static_cast<WORD>(GetDlgCtrlID(child)) == 0xFFFF && lstrcmpiW(className, L"Static") == 0) {
    SetWindowTextW(child, kMessage);
    return FALSE;
  }
  return TRUE;
}

void CentreOn(HWND dialog, HWND owner) {
  RECT box = {}, area = {};
  GetWindowRect(dialog, &box);
  if (!owner || !GetWindowRect(owner, &area) || IsIconic(owner)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = box.right - box.left, height = box.bottom - box.top;
  SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int CMainDlg::Show(HINSTANCE instance, HWND owner) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  CMainDlg dialog(instance);
  const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(kDialogTemplate), owner,
                                         &CMainDlg::DialogProc, reinterpret_cast<LPARAM>(&dialog));
  // A dialog that cannot be shown counts as closed: nothing is sent without consent.
  return result <= 0 ? 2 : static_cast<int>(result);
}

INT_PTR CALLBACK CMainDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMainDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      reinterpret_cast<CMainDlg*>(lParam)->OnInit(dialog);
      return TRUE;
    case WM_PAINT:
      if (self) self->OnPaint(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kSendButton: EndDialog(dialog, 1000); return TRUE;
        case IDOK: EndDialog(dialog, 1); return TRUE;
        case IDCANCEL: EndDialog(dialog, 2); return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, 2);
      return TRUE;
    case WM_DESTROY:
      if (self) self->OnDestroy();
      return FALSE;
  }
  return FALSE;
}

void CMainDlg::OnInit(HWND dialog) {
  CentreOn(dialog, GetWindow(dialog, GW_OWNER));
  SetWindowTextW(dialog, kCaption);
  EnumChildWindows(dialog, &SetMessageText, 0);
  SetDlgItemTextW(dialog, kSendButton, kSendText);
  SetDlgItemTextW(dialog, IDOK, kCancelText);
  bigIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  image_ = static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(kPictureImage), IMAGE_BITMAP, 0, 0, 0));
  mask_ = static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(kPictureMask), IMAGE_BITMAP, 0, 0, 0));
}

void CMainDlg::OnPaint(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  if (dc && image_ && mask_) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, mask_);
    BitBlt(dc, kPictureX, kPictureY, kPictureWidth, kPictureHeight, memory, 0, 0, SRCPAINT);
    SelectObject(memory, image_);
    BitBlt(dc, kPictureX, kPictureY, kPictureWidth, kPictureHeight, memory, 0, 0, SRCAND);
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  EndPaint(dialog, &paint);
}

void CMainDlg::OnDestroy() {
  // Icons from LoadImage without LR_SHARED belong to us, as do the bitmaps.
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
  if (image_) DeleteObject(image_);
  if (mask_) DeleteObject(mask_);
  bigIcon_ = smallIcon_ = nullptr;
  image_ = mask_ = nullptr;
}

}  // namespace qorvin::bugreport
