// Reading the game information document (game_document.h).
#include "game_document.h"

#include <windows.h>

#include "confined_path.h"

namespace qorvin::deskara {
namespace {

constexpr ULONG kTypeStr = 1;
constexpr ULONG kTypeList = 3;
constexpr ULONG kTypeMap = 4;

std::string GameElementName(const std::wstring& gameId) { return "game" + ToAnsi(gameId); }

// A child's text without adding the key to the map.
std::string ChildText(const ZkDataRef& map, const char* key) {
  if (map.Type() != kTypeMap || !map.HasKey(key)) return std::string();
  const ZkDataRef child = map.Item(key);
  return child.Type() == kTypeStr ? child.GetBytes() : std::string();
}

DocumentPart ReadEntry(const ZkDataRef& entry, const std::string& key) {
  DocumentPart part;
  part.key = key;
  part.fileUrl = ChildText(entry, "fileUrl");
  part.startupFile = FromUtf8(ChildText(entry, "startupFile"));
  return part;
}

}  // namespace

std::wstring GameAttribute(const ZkDataRef& document, const std::wstring& gameId, const char* name) {
  const std::string element = GameElementName(gameId) + "@";
  if (document.Type() != kTypeMap || !document.HasKey(element.c_str())) return std::wstring();
  return FromUtf8(ChildText(document.Item(element.c_str()), name));
}

std::vector<DocumentPart> DocumentParts(const ZkDataRef& document, const std::wstring& gameId, const char* listName) {
  std::vector<DocumentPart> parts;
  const std::string element = GameElementName(gameId);
  if (document.Type() != kTypeMap || !document.HasKey(element.c_str())) return parts;
  const ZkDataRef game = document.Item(element.c_str());
  if (game.Type() != kTypeMap || !game.HasKey(listName)) return parts;
  const ZkDataRef list = game.Item(listName);
  const ULONG size = list.Size();
  if (list.Type() == kTypeList) {
    for (ULONG i = 0; i < size; ++i) parts.push_back(ReadEntry(list.Item(i), std::string()));
  } else if (list.Type() == kTypeMap) {
    for (ULONG i = 0; i < size; ++i) {
      std::string key;
      // An entry element's attributes are an entry of their own ("MD5-<hex>@"): a part whose
      // "fileUrl" is an attribute is found there. The element itself is then an empty text,
      // which gives no "fileUrl" and no part.
      parts.push_back(ReadEntry(list.ItemAt(i, &key), key));
    }
  }
  return parts;
}

std::string PartKey(const std::string& entryKey) {
  // Only an entry named "MD5-<hex>" names a checksum; any other name (a list's entries have
  // none) leaves the part without one.
  if (entryKey.compare(0, 4, "MD5-") != 0) return std::string();
  std::string key = entryKey.substr(4);
  if (key.find('@') != std::string::npos && !key.empty()) key.pop_back();
  return key;
}

bool IsSafeName(const std::wstring& name) {
  return name.size() <= 200 && name.find_first_of(L"\\/") == std::wstring::npos && IsConfinedRelativePath(name);
}

bool IsGameId(const std::wstring& id) {
  if (id.empty() || id.size() > 9) return false;
  for (wchar_t c : id) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

}  // namespace qorvin::deskara
