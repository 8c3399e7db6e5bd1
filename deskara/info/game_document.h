// Reading a game's information document (a ZkData map decoded from the element dialect of XML):
// the game element "game<id>" with its attributes under "game<id>@", and the part lists
// "clients" and "patches". The document is downloaded data, so the names it gives for files
// and folders are checked before the hall builds paths from them.
#pragma once

#include <string>
#include <vector>

#include "text_convert.h"  // FromUtf8, FromAnsi, ToAnsi: how the documents' texts are read
#include "zkdata_ref.h"

namespace qorvin::deskara {

// One entry of "clients" or "patches": the entry's key (a map entry's key, "" in a list), the
// enciphered "fileUrl" and, on the first client, "startupFile".
struct DocumentPart {
  std::string key;
  std::string fileUrl;
  std::wstring startupFile;
};

// An attribute of the game element as text; "" when missing.
std::wstring GameAttribute(const ZkDataRef& document, const std::wstring& gameId, const char* name);

// The entries of the list `listName` ("clients" or "patches") in list or map order.
std::vector<DocumentPart> DocumentParts(const ZkDataRef& document, const std::wstring& gameId, const char* listName);

// The checksum a part's key names: the key without its leading "MD5-", and without its last
// character when it holds "@"; "" for a key that does not begin with "MD5-" (no checksum).
std::string PartKey(const std::string& entryKey);

// A single file or folder name from a document (a game name, an emulator kind): a confined
// relative path (confined_path.h) of one part, at most 200 characters.
bool IsSafeName(const std::wstring& name);

// A game ID the hall accepts: 1 to 9 decimal digits, so it is safe in paths and fits the status
// message's integer.
bool IsGameId(const std::wstring& id);

}  // namespace qorvin::deskara
