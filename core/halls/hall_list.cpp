// Reading the hall list (see hall_list.h).
#include "hall_list.h"

#include "confined_path.h"
#include "unique_handle.h"

namespace qorvin::halls {

namespace {

std::wstring Text(const ZkDataRef& hall, const char* key) {
  // A missing key gives empty text instead of an error.
  return hall.HasKey(key) ? hall.Item(key).GetText() : std::wstring();
}

LONG Number(const ZkDataRef& hall, const char* key) {
  // A missing key gives 0.
  return hall.HasKey(key) ? static_cast<LONG>(hall.Item(key).GetInt()) : 0;
}

// One element of `halllist`: {"hall@": {"id"}, "hall": {fields}}.
void AddHall(const ZkDataRef& element, HallMap* halls) {
  // Elements without the attribute map "hall@" and the field map "hall" are skipped without
  // notice.
  if (element.Type() != ZKDATA_MAP || !element.HasKey("hall@") || !element.HasKey("hall")) return;
  const ZkDataRef attributes = element.Item("hall@");
  const ZkDataRef hall = element.Item("hall");
  if (attributes.Type() != ZKDATA_MAP || hall.Type() != ZKDATA_MAP || !attributes.HasKey("id")) return;
  const std::wstring idText = attributes.Item("id").GetText();
  // The id is a plain decimal number; anything else names no hall.
  if (idText.empty() || idText.size() > 10) return;
  // Only digits pass, plus one leading minus when more digits follow: "-5" passes, while "-", "+5"
  // and "12a" are refused.
  for (size_t i = 0; i < idText.size(); ++i)
    if (!(iswdigit(idText[i]) || (i == 0 && idText[i] == L'-' && idText.size() > 1))) return;
  const long long id = _wtoi64(idText.c_str());
  // The length cap still lets "9999999999" through, so the range check drops it; "-2147483648" has
  // 11 characters and is already refused by the length check.
  if (id < INT32_MIN || id > INT32_MAX) return;
  if (halls->count(static_cast<LONG>(id))) return;  // the first record of an id wins
  HallInfo info;
  info.id = static_cast<LONG>(id);
  info.desc = Text(hall, "desc");
  info.hallname = Text(hall, "hallname");
  info.downurl = Text(hall, "downurl");
  info.path = Text(hall, "path");
  info.limit = Number(hall, "limit");
  info.synclogininfo = Number(hall, "synclogininfo");
  info.needlogin = Number(hall, "needlogin");
  info.refresh = Number(hall, "refresh");
  info.autoadd = Number(hall, "autoadd");
  info.minversion = Text(hall, "minversion");
  info.maxversion = Text(hall, "maxversion");
  info.logincheck = Number(hall, "logincheck");
  info.sha256 = Text(hall, "sha256");
  // A program outside the program folder is never started.
  if (!IsConfinedRelativePath(info.path)) return;
  halls->emplace(info.id, std::move(info));
}

}  // namespace

HallMap ParseHallList(const ZkDataModule& module, const std::string& bytes) {
  HallMap halls;
  ZkDataRef root = ZkDataRef::Create(module);
  // The XML elements flag gives attributes their own "@" keys; any setup failure returns an empty
  // map.
  if (!root || FAILED(root.SetFormat(ZKDATA_FORMAT_XML)) || FAILED(root.SetFlag(ZKDATA_XML_ELEMENTS, true))) return halls;
  if (root.Decode(bytes.data(), bytes.size()) != 0) return halls;
  if (root.Type() != ZKDATA_MAP || !root.HasKey("halllist")) return halls;
  const ZkDataRef list = root.Item("halllist");
  // Several hall elements decode as a list and a single one decodes as a map, so a one-hall list
  // takes the second branch.
  if (list.Type() == ZKDATA_LIST) {
    const ULONG n = list.Size();
    for (ULONG i = 0; i < n; ++i) AddHall(list.Item(i), &halls);
  } else if (list.Type() == ZKDATA_MAP) {
    AddHall(list, &halls);
  }
  return halls;
}

HallMap ReadHallList(const ZkDataModule& module, const std::wstring& path) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HallMap();
  LARGE_INTEGER size{};
  // An unreadable size, an empty file or one over kMaxHallListBytes gives an empty map.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || static_cast<uint64_t>(size.QuadPart) > kMaxHallListBytes)
    return HallMap();
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) return HallMap();
  // The buffer is cut to the bytes actually read, in case the read returned fewer than the file
  // size.
  bytes.resize(read);
  return ParseHallList(module, bytes);
}

}  // namespace qorvin::halls
