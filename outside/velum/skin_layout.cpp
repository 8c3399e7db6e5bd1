// Parsing the layout file with expat; see skin_layout.h.
#include "skin_layout.h"

#include <expat.h>

#include <cwchar>
#include <memory>

#include "result_macros.h"
#include "text_util.h"

namespace qorvin::velum {

namespace {

struct ParserFree {
  void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

struct ParseState {
  XML_Parser parser = nullptr;
  SkinLayout* layout = nullptr;
  int depth = 0;
  bool sawRoot = false;
  std::wstring error;  // first problem found; stops the parse

  void Fail(const std::wstring& what) {
    if (error.empty()) error = what;
    XML_StopParser(parser, XML_FALSE);
  }
};

bool ParseSize(const char* text, int* out) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > SkinLayout::kMaxSize) return false;
  }
  if (value < SkinLayout::kMinSize) return false;
  *out = static_cast<int>(value);
  return true;
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(data);
  if (++state->depth > SkinLayout::kMaxDepth) return state->Fail(L"elements nested too deeply");
  const std::string element = name;
  if (state->depth == 1) {
    if (element != "skin") return state->Fail(L"the root element must be <skin>");
    state->sawRoot = true;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      const std::string key = a[0];
      if (key == "title") {
        state->layout->title = Utf8ToWide(a[1]);
      } else if (key == "width" || key == "height") {
        int* target = key == "width" ? &state->layout->width : &state->layout->height;
        if (!ParseSize(a[1], target)) {
          return state->Fail(L"<skin> " + Utf8ToWide(key) + L" must be a whole number from " +
                             std::to_wstring(SkinLayout::kMinSize) + L" to " +
                             std::to_wstring(SkinLayout::kMaxSize));
        }
      }
    }
    return;
  }
  if (state->depth == 2 && element == "script") {
    std::wstring source;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      if (std::string(a[0]) == "src") source = Utf8ToWide(a[1]);
    }
    if (source.empty()) return state->Fail(L"<script> needs a src attribute");
    if (state->layout->scripts.size() >= SkinLayout::kMaxScripts) return state->Fail(L"too many <script> elements");
    state->layout->scripts.push_back(source);
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<ParseState*>(data)->depth; }

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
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
  const unsigned long line = XML_GetCurrentLineNumber(parser.get());
  if (state.error.empty() && status != XML_STATUS_OK) {
    state.error = Utf8ToWide(XML_ErrorString(XML_GetErrorCode(parser.get())));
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
