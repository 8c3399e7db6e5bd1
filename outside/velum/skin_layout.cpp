// Parsing the layout file with expat; see skin_layout.h.
#include "skin_layout.h"

#include <expat.h>

#include <cwchar>
#include <cwctype>
#include <memory>

#include "result_macros.h"
#include "text_convert.h"
#include "text_util.h"

namespace qorvin::velum {

namespace {

// Lets a unique_ptr release the expat parser on every return path.
struct ParserFree {
  void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

// Element names that OnStart turns into controls. Any other name below <skin> is ignored unless it
// is <page> or <script>.
const char* const kControlKinds[] = {"label", "button", "list", "progress", "log", "edit",
                                    "text", "image", "picture", "tiles", "tabs"};

bool IsControlKind(const std::string& name) {
  for (const char* kind : kControlKinds) {
    if (name == kind) return true;
  }
  return false;
}

// Shared by the expat callbacks through the parser's user data. depth counts open elements, and
// <skin> sits at depth 1.
struct ParseState {
  XML_Parser parser = nullptr;
  SkinLayout* layout = nullptr;
  int depth = 0;
  bool sawRoot = false;
  int pageDepth = 0;        // depth of the open <page>, 0 outside one
  std::wstring page;        // id of the open <page>
  std::wstring error;  // first problem found; stops the parse

  // Only the first message is kept. XML_StopParser with XML_FALSE ends the parse for good, so
  // XML_Parse returns an error status, and ParseSkinLayout keeps this message rather than expat's.
  void Fail(const std::wstring& what) {
    if (error.empty()) error = what;
    XML_StopParser(parser, XML_FALSE);
  }
};

// Only ASCII digits are accepted: no sign, no spaces, no empty text. The kMaxSize check after each
// digit prevents overflow. For example, "8193" fails at its last digit, while "0064" gives 64.
bool ParseNumber(const char* text, int minimum, int* out) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > SkinLayout::kMaxSize) return false;
  }
  if (value < minimum) return false;
  *out = static_cast<int>(value);
  return true;
}

// Restricts window sizes to kMinSize..kMaxSize, that is 64 to 8192.
bool ParseSize(const char* text, int* out) { return ParseNumber(text, SkinLayout::kMinSize, out); }

// An id: letters, digits, '_' and '-', at most kMaxIdLength characters.
bool ValidId(const std::wstring& id) {
  if (id.empty() || id.size() > SkinLayout::kMaxIdLength) return false;
  for (wchar_t c : id) {
    // The c < 128 test rejects non-ASCII letters that iswalnum would otherwise accept.
    if (!(iswalnum(c) && c < 128) && c != L'_' && c != L'-') return false;
  }
  return true;
}

// Controls that have no id are never compared here, because the caller checks only non-empty ids.
bool IdTaken(const SkinLayout& layout, const std::wstring& id) {
  for (const auto& control : layout.controls) {
    if (control.id == id) return true;
  }
  return false;
}

void OnPage(ParseState* state, const XML_Char** attributes) {
  LayoutPage page;
  // expat passes attributes as name/value pairs ending in a null name.
  for (const XML_Char** a = attributes; a[0]; a += 2) {
    const std::string key = a[0];
    if (key == "id") page.id = FromUtf8(a[1]);
    else if (key == "title") page.title = FromUtf8(a[1]);
  }
  // The id is checked only against other pages, never against control ids.
  if (!ValidId(page.id)) return state->Fail(L"<page> needs an id of letters, digits, '_' or '-'");
  if (page.title.size() > SkinLayout::kMaxIdLength) return state->Fail(L"a <page> title is too long");
  for (const auto& other : state->layout->pages) {
    if (other.id == page.id) return state->Fail(L"two pages have the id " + page.id);
  }
  if (state->layout->pages.size() >= SkinLayout::kMaxPages) return state->Fail(L"too many <page> elements");
  // A page without a title shows its id instead.
  if (page.title.empty()) page.title = page.id;
  // This is always 2 here, since OnStart calls OnPage only at depth 2. OnEnd compares against it
  // to find the page's end tag.
  state->pageDepth = state->depth;
  state->page = page.id;
  state->layout->pages.push_back(std::move(page));
}

void OnControl(ParseState* state, const std::string& element, const XML_Char** attributes) {
  LayoutControl control;
  control.kind = FromUtf8(element);
  // A control outside any <page> gets an empty page, which means it shows on every page.
  control.page = state->page;
  // Slots 0 to 3 mark x, y, width and height as seen. Box values may be 0 to 8192, with no
  // kMinSize floor.
  bool hasBox[4] = {};
  for (const XML_Char** a = attributes; a[0]; a += 2) {
    const std::string key = a[0];
    int* number = key == "x" ? &control.x : key == "y" ? &control.y : key == "width" ? &control.width
                  : key == "height" ? &control.height : nullptr;
    if (number) {
      if (!ParseNumber(a[1], 0, number)) {
        return state->Fail(L"<" + control.kind + L"> " + FromUtf8(key) + L" must be a whole number from 0 to " +
                           std::to_wstring(SkinLayout::kMaxSize));
      }
      hasBox[key == "x" ? 0 : key == "y" ? 1 : key == "width" ? 2 : 3] = true;
    } else if (key == "id") {
      control.id = FromUtf8(a[1]);
      // An attribute written as id="" also fails here, because ValidId rejects an empty id.
      if (!ValidId(control.id)) return state->Fail(L"<" + control.kind + L"> id must be letters, digits, '_' or '-'");
    } else if (key == "text" || key == "src") {
      std::wstring& target = key == "text" ? control.text : control.src;
      target = FromUtf8(a[1]);
      if (target.size() > SkinLayout::kMaxTextLength) return state->Fail(L"<" + control.kind + L"> " + FromUtf8(key) + L" is too long");
    }
  }
  if (!(hasBox[0] && hasBox[1] && hasBox[2] && hasBox[3])) {
    return state->Fail(L"<" + control.kind + L"> needs x, y, width and height");
  }
  if (!control.id.empty() && IdTaken(*state->layout, control.id)) return state->Fail(L"two controls have the id " + control.id);
  // The limit is checked after validation, so an invalid 513th control is reported for its own
  // fault rather than as one too many.
  if (state->layout->controls.size() >= SkinLayout::kMaxControls) return state->Fail(L"too many controls");
  state->layout->controls.push_back(std::move(control));
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(data);
  // Depth is counted before the check, so an element at the 17th level fails.
  if (++state->depth > SkinLayout::kMaxDepth) return state->Fail(L"elements nested too deeply");
  const std::string element = name;
  if (state->depth == 1) {
    if (element != "skin") return state->Fail(L"the root element must be <skin>");
    state->sawRoot = true;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      const std::string key = a[0];
      if (key == "title") {
        state->layout->title = FromUtf8(a[1]);
      } else if (key == "width" || key == "height") {
        int* target = key == "width" ? &state->layout->width : &state->layout->height;
        if (!ParseSize(a[1], target)) {
          return state->Fail(L"<skin> " + FromUtf8(key) + L" must be a whole number from " +
                             std::to_wstring(SkinLayout::kMinSize) + L" to " +
                             std::to_wstring(SkinLayout::kMaxSize));
        }
      }
    }
    return;
  }
  if (state->depth == 2 && element == "page") return OnPage(state, attributes);
  // Controls count only directly under <skin>, or directly inside a <page>. Controls inside
  // unknown elements, or deeper, are ignored.
  if (IsControlKind(element) && (state->depth == 2 || (state->pageDepth == 2 && state->depth == 3))) {
    return OnControl(state, element, attributes);
  }
  // Scripts are collected in document order, and that order is the order they run in.
  if (state->depth == 2 && element == "script") {
    std::wstring source;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      if (std::string(a[0]) == "src") source = FromUtf8(a[1]);
    }
    if (source.empty()) return state->Fail(L"<script> needs a src attribute");
    if (state->layout->scripts.size() >= SkinLayout::kMaxScripts) return state->Fail(L"too many <script> elements");
    state->layout->scripts.push_back(source);
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* state = static_cast<ParseState*>(data);
  // The page is compared before depth is decremented, because depth still equals the page's own
  // depth while its end tag is handled. A control at depth 3 never matches.
  if (state->pageDepth == state->depth) {
    state->pageDepth = 0;
    state->page.clear();
  }
  --state->depth;
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Any DOCTYPE at all is refused, whether or not it declares entities.
  static_cast<ParseState*>(data)->Fail(L"a document type declaration is not allowed");
}

}  // namespace

HRESULT ParseSkinLayout(const std::string& bytes, SkinLayout* layout, std::wstring* error) noexcept try {
  *layout = SkinLayout();
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return E_OUTOFMEMORY;
  ParseState state;
  state.parser = parser.get();
  state.layout = layout;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);

  const XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  // The line is read after the parse, so it is the line where expat stopped. That is either where
  // Fail was called or where the XML broke.
  const unsigned long line = XML_GetCurrentLineNumber(parser.get());
  // expat's own message is used only when no callback reported a problem first.
  if (state.error.empty() && status != XML_STATUS_OK) {
    state.error = FromUtf8(XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  if (state.error.empty() && !state.sawRoot) state.error = L"no <skin> element";
  if (state.error.empty() && layout->scripts.empty()) state.error = L"the skin names no <script>";
  if (!state.error.empty()) {
    if (error) *error = L"line " + std::to_wstring(line) + L": " + state.error;
    *layout = SkinLayout();
    return E_INVALIDARG;
  }
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin::velum
