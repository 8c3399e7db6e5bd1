// A text area with a light markup of our own, for game information and tips; no HTML engine.
// The markup, line by line:
//   a line break in the text is a line break on the screen; an empty line is a gap
//   "# " at the start of a line makes it a heading
//   **bold** text, and [shown text](target) a link; a backslash keeps the next character as it is
// Long lines wrap at spaces. Clicking a link tells the listener its target.
#pragma once

#include <windows.h>

#include <string>
#include <vector>
#include "window_impl.h"

namespace qorvin::velum {

struct MarkupRun {
  std::wstring text;
  bool bold = false;
  std::wstring link;  // empty: not a link
};

struct MarkupLine {
  bool heading = false;
  std::vector<MarkupRun> runs;
};

// Reads markup into lines of runs; never fails (anything unmatched is plain text).
std::vector<MarkupLine> ParseMarkup(const std::wstring& markup);
// The text a reader sees: runs joined, lines joined with "\n".
std::wstring MarkupPlainText(const std::vector<MarkupLine>& lines);

class MarkupTextListener {
 public:
  virtual void OnMarkupLink(const std::wstring& target) = 0;

 protected:
  ~MarkupTextListener() = default;
};

// The window owns the object: made at WM_NCCREATE, deleted at WM_NCDESTROY.
class MarkupText : public WindowImpl<MarkupText> {
 public:
  static constexpr int kMargin = 4;

  static HWND Create(HWND parent, int id, int x, int y, int width, int height) noexcept;
  static MarkupText* From(HWND window) noexcept;

  void SetListener(MarkupTextListener* listener) noexcept { listener_ = listener; }
  void SetMarkup(const std::wstring& markup);
  const std::wstring& markup() const noexcept { return markup_; }
  const std::vector<MarkupLine>& lines() const noexcept { return lines_; }

 private:
  struct Placed {
    RECT box;
    std::wstring text;
    size_t line, run;
  };
  explicit MarkupText(HWND window) noexcept : window_(window) {}
  ~MarkupText();
  friend class WindowImpl<MarkupText>;
  static MarkupText* AttachWindow(HWND window, const CREATESTRUCTW& create) noexcept;
  LRESULT OnMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) { return Handle(message, wParam, lParam); }
  void OnFinalMessage(HWND) noexcept;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HFONT Font(bool heading, bool bold, bool link);
  void Layout(HDC dc);
  void Paint(HDC dc);

  HWND window_;
  MarkupTextListener* listener_ = nullptr;
  std::wstring markup_;
  std::vector<MarkupLine> lines_;
  std::vector<Placed> placed_;  // words where the last layout put them
  bool laidOut_ = false;
  HFONT fonts_[8] = {};
};

}  // namespace qorvin::velum
