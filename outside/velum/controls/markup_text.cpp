// The markup text area; see markup_text.h.
#include "markup_text.h"

#include <windowsx.h>

#include <algorithm>
#include <new>

#include "velum_module.h"

namespace qorvin::velum {

namespace {

// The window class name; Create registers it once per module and later calls reuse the
// registration.
constexpr wchar_t kClass[] = L"VelumText";

// Appends `text` to the last run when it has the same look, else starts a run.
void AddText(MarkupLine* line, const std::wstring& text, bool bold, const std::wstring& link) {
  if (text.empty()) return;
  // Runs merge only when neither is a link, so two neighbouring links stay separate runs even with
  // the same target; plain text "a" then "b" with the same bold state becomes one run "ab".
  if (!line->runs.empty() && line->runs.back().bold == bold && line->runs.back().link == link && link.empty()) {
    line->runs.back().text += text;
    return;
  }
  line->runs.push_back(MarkupRun{text, bold, link});
}

// Takes the line by value because a heading's "# " prefix is erased from it. Characters gather in
// `pending`, which is flushed as a run whenever the bold state flips or a link starts. Bold state
// starts off for each line, so an unclosed "**" makes bold run only to the end of that line.
MarkupLine ParseLine(std::wstring text) {
  MarkupLine line;
  if (text.size() >= 2 && text[0] == L'#' && text[1] == L' ') {
    line.heading = true;
    text.erase(0, 2);
  }
  bool bold = false;
  std::wstring pending;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A backslash adds the next character literally and skips it; a backslash at the very end of
    // the line matches no branch but the last and stays as plain text.
    if (c == L'\\' && i + 1 < text.size()) {
      pending += text[++i];
    } else if (c == L'*' && i + 1 < text.size() && text[i + 1] == L'*') {
      AddText(&line, pending, bold, L"");
      pending.clear();
      bold = !bold;
      ++i;
    } else if (c == L'[') {
      // "[shown](target)" on one line; anything else stays plain text.
      const size_t close = text.find(L"](", i + 1);
      // When no "](" follows, `end` stays npos, which rejects the link below.
      const size_t end = close == std::wstring::npos ? close : text.find(L')', close + 2);
      // With no closing ")", with empty shown text ("[](x)") or with an empty target ("[x]()"),
      // the "[" stays plain and scanning goes on at the next character, so a later "[" can still
      // start a link.
      if (end == std::wstring::npos || close == i + 1 || end == close + 2) {
        pending += c;
        continue;
      }
      AddText(&line, pending, bold, L"");
      pending.clear();
      // For "[a](b)" at i = 0: close = 2, end = 5, shown text substr(1, 1) = "a", target substr(4,
      // 1) = "b". The shown text is taken raw, so backslashes and "**" inside it are not
      // interpreted; the link keeps the current bold state.
      AddText(&line, text.substr(i + 1, close - i - 1), bold, text.substr(close + 2, end - close - 2));
      // The loop's ++i then moves past the ")".
      i = end;
    } else {
      pending += c;
    }
  }
  AddText(&line, pending, bold, L"");
  return line;
}

}  // namespace

// Lines are split at "\n" and a trailing "\r" is dropped. The loop runs while start <= size, so
// the text after the last "\n" always yields a line: "" gives one empty line and "a\n" gives two.
std::vector<MarkupLine> ParseMarkup(const std::wstring& markup) {
  std::vector<MarkupLine> lines;
  size_t start = 0;
  while (start <= markup.size()) {
    size_t end = markup.find(L'\n', start);
    if (end == std::wstring::npos) end = markup.size();
    std::wstring text = markup.substr(start, end - start);
    if (!text.empty() && text.back() == L'\r') text.pop_back();
    lines.push_back(ParseLine(std::move(text)));
    start = end + 1;
  }
  return lines;
}

// Heading marks, "**" and link targets are gone by now, so "# [go](x)" reads back as "go".
std::wstring MarkupPlainText(const std::vector<MarkupLine>& lines) {
  std::wstring text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += L'\n';
    for (const auto& run : lines[i].runs) text += run.text;
  }
  return text;
}

// GetClassInfoExW succeeding means the class is already registered; a failed registration returns
// null. The control id travels as the HMENU, as for any child window.
HWND MarkupText::Create(HWND parent, int id, int x, int y, int width, int height) noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(ModuleInstance(), kClass, &wc)) {
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClass;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  return CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
}

MarkupText* MarkupText::From(HWND window) noexcept { return FromWindow(window); }

// Fonts are created lazily in Font, so slots never requested are still null and skipped.
MarkupText::~MarkupText() {
  for (HFONT font : fonts_) {
    if (font) DeleteObject(font);
  }
}

// Clearing laidOut_ marks placed_ as stale for the click handler until the next paint lays the
// text out again.
void MarkupText::SetMarkup(const std::wstring& markup) {
  lines_ = ParseMarkup(markup);
  markup_ = markup;
  laidOut_ = false;
  InvalidateRect(window_, nullptr, TRUE);
}

// Slot index is heading 4 + bold 2 + link 1, so a bold link in a heading uses slot 7. A failed
// CreateFontIndirectW leaves the slot null, returns the stock font, and is retried on the next
// request.
HFONT MarkupText::Font(bool heading, bool bold, bool link) {
  HFONT& slot = fonts_[(heading ? 4 : 0) + (bold ? 2 : 0) + (link ? 1 : 0)];
  if (!slot) {
    LOGFONTW font = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    if (heading) font.lfHeight = font.lfHeight * 3 / 2;
    if (heading || bold) font.lfWeight = FW_BOLD;
    font.lfUnderline = link ? TRUE : FALSE;
    slot = CreateFontIndirectW(&font);
  }
  return slot ? slot : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Places every word: words of a run go side by side and wrap at the right edge.
void MarkupText::Layout(HDC dc) {
  placed_.clear();
  RECT client;
  GetClientRect(window_, &client);
  // The right edge is kept at least kMargin + 1, so a very narrow window still lays words out one
  // per row.
  const int right = std::max<int>(client.right - kMargin, kMargin + 1);
  int y = kMargin;
  HGDIOBJ old = SelectObject(dc, Font(false, false, false));
  for (size_t l = 0; l < lines_.size(); ++l) {
    const MarkupLine& line = lines_[l];
    TEXTMETRICW metrics = {};
    // The row height starts from the line's base font, so an empty line still moves y down and
    // shows as a gap.
    SelectObject(dc, Font(line.heading, false, false));
    GetTextMetricsW(dc, &metrics);
    int lineHeight = metrics.tmHeight;
    int x = kMargin;
    for (size_t r = 0; r < line.runs.size(); ++r) {
      const MarkupRun& run = line.runs[r];
      SelectObject(dc, Font(line.heading, run.bold, !run.link.empty()));
      size_t start = 0;
      while (start < run.text.size()) {
        // A word with the spaces after it.
        size_t end = run.text.find(L' ', start);
        // A word keeps the spaces after it: in "ab  cd" the first word is "ab  " (space at 2, next
        // non-space at 4) and the next is "cd".
        end = end == std::wstring::npos ? run.text.size() : run.text.find_first_not_of(L' ', end);
        if (end == std::wstring::npos) end = run.text.size();
        const std::wstring word = run.text.substr(start, end - start);
        SIZE size = {};
        GetTextExtentPoint32W(dc, word.c_str(), static_cast<int>(word.size()), &size);
        // Wrapping happens only when something is already on the row, so a word wider than the box
        // stays alone on its row and overflows instead of wrapping forever.
        if (x > kMargin && x + size.cx > right) {
          x = kMargin;
          y += lineHeight;
        }
        // The line and run indexes let Paint and the click handler look up the word's style and
        // link.
        placed_.push_back(Placed{RECT{x, y, x + size.cx, y + size.cy}, word, l, r});
        // The height is kept across wraps of the same markup line, so a tall word raises every
        // later row of that line.
        lineHeight = std::max<int>(lineHeight, size.cy);
        x += size.cx;
        start = end;
      }
    }
    y += lineHeight + (line.heading ? 4 : 0);
  }
  SelectObject(dc, old);
  laidOut_ = true;
}

void MarkupText::Paint(HDC dc) {
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  // Layout runs on every paint, so the words always match the current size.
  Layout(dc);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, Font(false, false, false));
  for (const Placed& word : placed_) {
    const MarkupLine& line = lines_[word.line];
    const MarkupRun& run = line.runs[word.run];
    SelectObject(dc, Font(line.heading, run.bold, !run.link.empty()));
    SetTextColor(dc, run.link.empty() ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_HOTLIGHT));
    TextOutW(dc, word.box.left, word.box.top, word.text.c_str(), static_cast<int>(word.text.size()));
  }
  SelectObject(dc, old);
}

// Returns null when the allocation fails.
MarkupText* MarkupText::AttachWindow(HWND window, const CREATESTRUCTW&) noexcept {
  return new (std::nothrow) MarkupText(window);
}

// The window owns the object, so this is where it ends; nothing may use the pointer afterwards.
void MarkupText::OnFinalMessage(HWND) noexcept {
  window_ = nullptr;
  delete this;
}

LRESULT MarkupText::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window_, &paint);
      Paint(dc);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    // Paint fills the whole client area itself, so the erase is skipped.
    case WM_ERASEBKGND:
      return 1;
    // The class has CS_HREDRAW | CS_VREDRAW, so a resize also repaints, which lays the text out
    // again.
    case WM_SIZE:
      laidOut_ = false;
      return 0;
    // The first word box holding the point decides; a click on plain text or empty space does
    // nothing.
    case WM_LBUTTONUP: {
      if (!laidOut_) {
        // Not painted since the last change (a hidden page): lay out now to find the link.
        HDC dc = GetDC(window_);
        if (!dc) return 0;
        Layout(dc);
        ReleaseDC(window_, dc);
      }
      const POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      for (const Placed& word : placed_) {
        if (!PtInRect(&word.box, at)) continue;
        // Copied so the target stays valid if the listener replaces the markup during the call.
        const std::wstring target = lines_[word.line].runs[word.run].link;
        if (!target.empty() && listener_) listener_->OnMarkupLink(target);
        break;
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qorvin::velum
