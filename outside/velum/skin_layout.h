// The layout file of a skin package: a small XML document of our own that names the window's
// title and client size and the script files to run, in order:
//
//   <skin title="Qorvin" width="800" height="560">
//     <script src="main.js"/>
//   </skin>
//
// Unknown elements and attributes are ignored, so later skins can carry more; a document type
// declaration is refused (the format needs none, and entities are a way to blow up memory).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qorvin::velum {

struct SkinLayout {
  static constexpr int kMinSize = 64;
  static constexpr int kMaxSize = 8192;
  static constexpr size_t kMaxScripts = 64;
  static constexpr int kMaxDepth = 16;

  std::wstring title;
  int width = 640;
  int height = 480;
  std::vector<std::wstring> scripts;  // entry names inside the package, in running order
};

// Parses `bytes`. On failure returns E_INVALIDARG (or E_OUTOFMEMORY) and sets `error` to a
// description with the line number where the document went wrong.
[[nodiscard]] HRESULT ParseSkinLayout(const std::string& bytes, SkinLayout* layout,
                                      std::wstring* error) noexcept;

}  // namespace qorvin::velum
