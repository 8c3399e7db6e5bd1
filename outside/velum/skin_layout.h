// The layout file of a skin package: a small XML document of our own that names the window's
// title and client size, the script files to run, in order, and the pages and controls the
// window starts with:
//
//   <skin title="Qorvin" width="800" height="560">
//     <script src="main.js"/>
//     <tabs id="tabs" x="0" y="0" width="800" height="28"/>
//     <page id="library" title="Library">
//       <tiles id="games" x="8" y="36" width="400" height="500"/>
//     </page>
//     <button id="close" text="Close" x="700" y="530" width="90" height="24"/>
//   </skin>
//
// Controls: label, button, list, progress, log, edit, text (light markup), image, picture,
// tiles, tabs. Each has a box (x, y, width, height), an optional id by which scripts find it,
// an optional text (caption, initial text or markup) and src (a picture of the package). A
// control inside a <page> shows only while that page does; a <tabs> control offers every page
// in the order declared. Unknown elements and attributes are ignored, so later skins can carry
// more; a document type declaration is refused (the format needs none, and entities are a way
// to blow up memory).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qorvin::velum {

struct LayoutPage {
  std::wstring id;
  std::wstring title;
};

struct LayoutControl {
  std::wstring kind;  // element name: "label", "button", "tiles", ...
  std::wstring id;    // empty: reachable only through the object the script is given
  std::wstring page;  // empty: on every page
  std::wstring text;
  std::wstring src;
  int x = 0, y = 0, width = 0, height = 0;
};

struct SkinLayout {
  static constexpr int kMinSize = 64;
  static constexpr int kMaxSize = 8192;
  static constexpr size_t kMaxScripts = 64;
  static constexpr int kMaxDepth = 16;
  static constexpr size_t kMaxPages = 32;
  static constexpr size_t kMaxControls = 512;
  static constexpr size_t kMaxIdLength = 64;
  static constexpr size_t kMaxTextLength = 16384;

  std::wstring title;
  int width = 640;
  int height = 480;
  std::vector<std::wstring> scripts;  // entry names inside the package, in running order
  std::vector<LayoutPage> pages;
  std::vector<LayoutControl> controls;
};

// Parses `bytes`. On failure returns E_INVALIDARG (or E_OUTOFMEMORY) and sets `error` to a
// description with the line number where the document went wrong.
[[nodiscard]] HRESULT ParseSkinLayout(const std::string& bytes, SkinLayout* layout,
                                      std::wstring* error) noexcept;

}  // namespace qorvin::velum
