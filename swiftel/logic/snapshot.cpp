// The snapshot writer. The file keeps the flash hall's established layout: a 14-byte file
// header with the pixels at offset 54, a 40-byte information header of a bottom-up 24-bit image
// whose size field reads width x height x 4, and that many bytes after the headers (the rows,
// each padded to four bytes, then zero bytes up to the stated size).
#include "snapshot.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "flash_command_line.h"
#include "unique_handle.h"

namespace qorvin::flash {

// Copies the client area into a compatible bitmap with BitBlt, reads it back as 24-bit bottom-up
// rows with GetDIBits, then writes the two headers and the pixel buffer; the GDI objects are
// released before any file work.
HRESULT WriteWindowBitmap(HWND window, const std::wstring& path) noexcept try {
  RECT client{};
  if (!GetClientRect(window, &client)) return HRESULT_FROM_WIN32(GetLastError());
  const LONG width = client.right - client.left;
  const LONG height = client.bottom - client.top;
  // The 16384 cap keeps the stated size within a DWORD: 16384 x 16384 x 4 is 2^30.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return E_FAIL;

  HDC windowDc = GetDC(window);
  if (!windowDc) return E_FAIL;
  HDC memoryDc = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, width, height);
  // Four bytes per pixel always covers a padded 24-bit row: a width of 10 needs 32 bytes per row
  // against 40 stated, and the zero-filled rest is written as it is.
  const DWORD statedSize = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  std::vector<BYTE> pixels(statedSize, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  bool copied = false;
  if (memoryDc && bitmap) {
    HGDIOBJ old = SelectObject(memoryDc, bitmap);
    copied = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != FALSE;
    // The bitmap is deselected before GetDIBits reads it, which that call requires.
    SelectObject(memoryDc, old);
    copied = copied && GetDIBits(memoryDc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                                 DIB_RGB_COLORS) == height;
  }
  if (bitmap) DeleteObject(bitmap);
  if (memoryDc) DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  if (!copied) return E_FAIL;

  // The header states the full width x height x 4, e.g. 20000 for 100 x 50, not the padded row
  // size.
  info.bmiHeader.biSizeImage = statedSize;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4d42;  // "BM"
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + statedSize;
  static_assert(sizeof(BITMAPFILEHEADER) == 14 && sizeof(BITMAPINFOHEADER) == 40, "fixed file layout");

  // CREATE_NEW fails with ERROR_FILE_EXISTS on an existing path, which TakeSnapshot takes as a
  // name taken meanwhile.
  unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  const bool ok = WriteFile(file.get(), &header, sizeof header, &written, nullptr) && written == sizeof header &&
                  WriteFile(file.get(), &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
                  written == sizeof info.bmiHeader &&
                  WriteFile(file.get(), pixels.data(), statedSize, &written, nullptr) && written == statedSize;
  if (!ok) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    // The handle is closed before the partial file is deleted; a short write that leaves no error
    // code would give S_OK, hence the E_FAIL below.
    file.reset();
    DeleteFileW(path.c_str());
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}
catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

HRESULT TakeSnapshot(const std::wstring& folder, const std::wstring& prefix, std::wstring* file) noexcept try {
  // The prefix is joined into the path unchanged, so one that IsSafeFileStem refuses is turned
  // away first.
  if (!IsSafeFileStem(prefix)) return E_INVALIDARG;
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return HRESULT_FROM_WIN32(GetLastError());
  HWND under = WindowFromPoint(cursor);
  HWND top = under ? GetAncestor(under, GA_ROOT) : nullptr;
  HWND view = top ? GetWindow(top, GW_CHILD) : nullptr;
  if (!view) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);

  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // An already existing folder counts as success.
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS)
    return HRESULT_FROM_WIN32(created);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  for (int counter = 1; counter < 100000; ++counter) {
    wchar_t name[64];
    // Month and day are not zero-padded, so for prefix "shot" and counter 7 the name is
    // "shot_<year><month><day>_7.bmp" with the numbers run together.
    swprintf(name, 64, L"_%d%d%d_%d.bmp", now.wYear, now.wMonth, now.wDay, counter);
    std::wstring path = folder + L"\\" + prefix + name;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    const HRESULT hr = WriteWindowBitmap(view, path);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) continue;  // taken meanwhile
    if (FAILED(hr)) return hr;
    *file = std::move(path);
    return S_OK;
  }
  // Reached only when counters 1 through 99999 are all taken for today.
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}
catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

}  // namespace qorvin::flash
