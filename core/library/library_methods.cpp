// The library methods of the core's method table (see library_methods.h).
#include "library_methods.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "call_params.h"
#include "com_ptr.h"
#include "device_names.h"
#include "game_shortcut.h"
#include "result_macros.h"
#include "shortcut_icon_maker.h"
#include "variant_holders.h"

namespace qorvin::library_methods {

namespace {

// A member of a script object (property get through IDispatch); VT_EMPTY when it is missing.
unique_variant Member(IDispatch* object, const wchar_t* name) {
  // Gives back VT_EMPTY when the object is null, when it has no member of that name, or when the
  // property get fails. On a failed Invoke the reset discards whatever Invoke left in the result,
  // so callers can treat any non-empty value as a real member.
  unique_variant value;
  if (!object) return value;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(), nullptr,
                            nullptr))) {
    value.reset();
  }
  return value;
}

// Member text comes back as follows: a BSTR as it is (a null BSTR as ""), a missing or VT_NULL
// member as "", and any other type through VariantChangeType, so an integer 1000002 becomes
// L"1000002". A failed conversion also gives "", so callers cannot tell a missing member from an
// empty one.
std::wstring MemberText(IDispatch* object, const wchar_t* name) {
  unique_variant v = Member(object, name);
  if (V_VT(v.get()) == VT_BSTR) return V_BSTR(v.get()) ? V_BSTR(v.get()) : L"";
  if (V_VT(v.get()) == VT_EMPTY || V_VT(v.get()) == VT_NULL) return std::wstring();
  unique_variant text;
  if (FAILED(VariantChangeType(text.get(), v.get(), 0, VT_BSTR)) || !V_BSTR(text.get())) return std::wstring();
  return V_BSTR(text.get());
}

// A hall id: an integer, or decimal text.
bool ReadHall(const VARIANT& param, LONG* hall) {
  const VARIANT& v = ParamValue(param);
  if (V_VT(&v) == VT_BSTR) return SUCCEEDED(ReadNumericTextParam(v, hall));
  return SUCCEEDED(ReadIntegerParam(v, hall));
}

// Game id given as text (or a number, which scripts may pass for a numeric id).
bool ReadGameId(const VARIANT& param, std::wstring* id) {
  const VARIANT& v = ParamValue(param);
  if (V_VT(&v) == VT_BSTR) return SUCCEEDED(ReadBstrParam(v, id));
  LONG n = 0;
  if (FAILED(ReadIntegerParam(v, &n))) return false;
  *id = std::to_wstring(n);
  return true;
}

// The pointer is borrowed, with no AddRef. It is valid only while the caller's VARIANT lives, and
// it is null for any non-object parameter.
IDispatch* ObjectParam(const VARIANT& param) {
  const VARIANT& v = ParamValue(param);
  return V_VT(&v) == VT_DISPATCH ? V_DISPATCH(&v) : nullptr;
}

// GetModuleFileNameW returns the buffer size when it truncates, so n equal to MAX_PATH * 2 is
// treated like failure and gives empty text.
std::wstring HostProgram() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return n && n < MAX_PATH * 2 ? std::wstring(path, n) : std::wstring();
}

// Compares the last wcslen(tail) characters without regard to case, so "game.EXE" ends with
// ".exe". Text shorter than the tail never matches.
bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
  const size_t n = wcslen(tail);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

}  // namespace

// The name is cut to 200 characters before cleaning. Trailing dots and blanks go before leading
// ones. For example, "AUX. " loses ". " to become "AUX", which is a device name and so becomes
// "_AUX", and " . " ends up empty. "Thirty: one?" becomes "Thirty_ one_".
std::wstring SafeFileName(const std::wstring& name) {
  std::wstring out = name.substr(0, 200);
  for (wchar_t& c : out) {
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
  }
  while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && (out[lead] == L'.' || out[lead] == L' ')) ++lead;
  out.erase(0, lead);
  if (out.empty()) return out;
  // The name is followed by ".lnk": whatever names a device with an extension is one here too.
  return IsDeviceName(out) ? L"_" + out : out;
}

// Returns S_FALSE without adding when the record is not an object, the module is null, HallID is
// missing or 0, or GameID is empty, and also when the library refuses the game. Any exception
// becomes E_OUTOFMEMORY.
HRESULT AddGame(CGameManager& library, const ZkDataModule* module, const VARIANT& p1, const VARIANT& p2) noexcept try {
  IDispatch* record = ObjectParam(p1);
  if (!record || !module) return S_FALSE;
  LONG hall = 0;
  unique_variant hallValue = Member(record, L"HallID");
  if (!ReadHall(*hallValue.get(), &hall) || hall == 0) return S_FALSE;
  const std::wstring id = MemberText(record, L"GameID");
  if (id.empty()) return S_FALSE;
  ZkDataRef info = ZkDataRef::Create(*module);
  unique_variant name = Member(record, L"name");
  // A "name" member wins even when its text is empty; "game_name" is read only when "name" is
  // absent altogether.
  std::wstring text = V_VT(name.get()) == VT_EMPTY ? MemberText(record, L"game_name") : MemberText(record, L"name");
  // With neither member present, the info map gets no name; the tests show the library then stores
  // its default name.
  if (V_VT(name.get()) != VT_EMPTY || !text.empty()) (void)info.Item("name").SetText(text.c_str());
  // The event value goes back as the skin passed it; an omitted one as empty.
  unique_variant value;
  if (!IsOmittedParam(p2)) (void)value.copy_from(ParamValue(p2));
  return library.AddGame(hall, id, info.get(), value.get()) ? S_OK : S_FALSE;
} catch (...) {
  return E_OUTOFMEMORY;
}

// Both parameters must be text; the test shows an integer hall gets E_INVALIDARG. The hall is
// read, but only the id goes to RemoveGame, which removes the game from every hall.
HRESULT DeleteGame(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept try {
  std::wstring hall, id;
  RETURN_IF_FAILED(ReadBstrParam(p1, &hall));
  RETURN_IF_FAILED(ReadBstrParam(p2, &id));
  library.RemoveGame(id);
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// Moves nothing. It gives S_FALSE when the library holds both ids and S_OK otherwise: "31","32"
// gives S_FALSE in the test, and "31","99" gives S_OK.
HRESULT SwapGameOrder(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept try {
  std::wstring a, b;
  RETURN_IF_FAILED(ReadBstrParam(p1, &a));
  RETURN_IF_FAILED(ReadBstrParam(p2, &b));
  return library.ContainsId(a) && library.ContainsId(b) ? S_FALSE : S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// The text is "to|from", so "1|0" moves the game at order 0 to order 1. Text without a bar is
// E_INVALIDARG. The moved flag comes back as a VT_I2 boolean, which the test reads as -1 for a
// move and 0 otherwise.
HRESULT ResetGameOrder(CGameManager& library, const VARIANT& p1, VARIANT* result) noexcept try {
  std::wstring text;
  RETURN_IF_FAILED(ReadBstrParam(p1, &text));
  const size_t bar = text.find(L'|');
  if (bar == std::wstring::npos) return E_INVALIDARG;
  const LONG to = ParseDecimal(text.substr(0, bar));
  const LONG from = ParseDecimal(text.substr(bar + 1));
  SetI2BoolResult(result, library.MoveByOrder(to, from));
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// Moves the game a to the place of game b, as in the test's MoveByGameId(L"C", L"A").
HRESULT ResetGameOrderByGameId(CGameManager& library, const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept try {
  std::wstring a, b;
  RETURN_IF_FAILED(ReadBstrParam(p1, &a));
  RETURN_IF_FAILED(ReadBstrParam(p2, &b));
  SetI2BoolResult(result, library.MoveByGameId(a, b));
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// p2 is an object with "hallid" (decimal text), "key" and "value". A missing value reaches
// SetInfoValue as VT_EMPTY.
HRESULT ModifyGameItemInfo(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept try {
  std::wstring id;
  RETURN_IF_FAILED(ReadBstrParam(p1, &id));
  IDispatch* change = ObjectParam(p2);
  if (!change) return E_INVALIDARG;
  const LONG hall = ParseDecimal(MemberText(change, L"hallid"));
  const std::wstring key = MemberText(change, L"key");
  std::string narrow;
  for (wchar_t c : key) {
    // A key with any non-ASCII character ends the call with S_OK and no change, since only
    // single-byte keys are passed on.
    if (c > 0x7F) return S_OK;  // not a key the library stores
    narrow.push_back(static_cast<char>(c));
  }
  unique_variant value = Member(change, L"value");
  library.SetInfoValue(hall, id, narrow, *value.get());
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// A null result is checked before any parameter is read. The library's HRESULT is returned as it
// is; for an unknown id the test sees S_OK with a null VT_DISPATCH.
HRESULT GetGameInfo(CGameManager& library, const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept try {
  if (!result) return E_INVALIDARG;
  std::wstring id;
  LONG hall = 0;
  if (!ReadGameId(p1, &id) || !ReadHall(p2, &hall)) return E_INVALIDARG;
  return library.GetInfoObject(hall, id, result);
} catch (...) {
  return E_OUTOFMEMORY;
}

// An unknown game, any hall other than these two, or a file that does not exist ends with S_OK and
// no window. Local programs use their "gameiconfile" entry. Flash games look up "GameLocalURL<id>"
// in FlashInfo.ini under the game data root.
HRESULT OpenGamePath(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept try {
  std::wstring id;
  LONG hall = 0;
  if (!ReadGameId(p1, &id) || !ReadHall(p2, &hall)) return E_INVALIDARG;
  if (!library.Contains(hall, id)) return S_OK;
  std::wstring file;
  if (hall == kHallLocalPrograms) {
    file = library.InfoText(hall, id, "gameiconfile");
  } else if (hall == kHallFlashGames && !library.game_data_root().empty()) {
    wchar_t path[MAX_PATH * 2] = {};
    const std::wstring ini = library.game_data_root() + L"\\Config\\FlashInfo.ini";
    GetPrivateProfileStringW(L"FlashGameInfo", (L"GameLocalURL" + id).c_str(), L"", path, MAX_PATH * 2, ini.c_str());
    file = path;
  }
  if (file.empty() || GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return S_OK;
  // Explorer's "/select," argument opens the file's folder with the file highlighted.
  const std::wstring arguments = L"/select, " + file;
  ShellExecuteW(nullptr, nullptr, L"explorer", arguments.c_str(), nullptr, SW_SHOWNORMAL);
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// The working folder is the text before the target's last backslash; a target without one gets
// none. For game 41 in hall 1000002 the arguments read "-gameid 41 -hallid 1000002 -starttype
// lnk". swprintf writes at most 256 characters.
HRESULT WriteGameShortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& game_id,
                          LONG hall_id, const std::wstring& icon_path) noexcept try {
  com_ptr<IShellLinkW> link;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()));
  RETURN_IF_FAILED(link->SetPath(target.c_str()));
  const size_t cut = target.find_last_of(L'\\');
  if (cut != std::wstring::npos) RETURN_IF_FAILED(link->SetWorkingDirectory(target.substr(0, cut).c_str()));
  wchar_t arguments[256];
  swprintf(arguments, 256, L"-gameid %ls -hallid %d -starttype lnk", game_id.c_str(), static_cast<int>(hall_id));
  RETURN_IF_FAILED(link->SetArguments(arguments));
  if (!icon_path.empty()) RETURN_IF_FAILED(link->SetIconLocation(icon_path.c_str(), 0));
  com_ptr<IPersistFile> file = link.try_query<IPersistFile>();
  if (!file) return E_NOINTERFACE;
  return file->Save(link_path.c_str(), TRUE);
} catch (...) {
  return E_OUTOFMEMORY;
}

// Every path except an exception returns S_OK, so the skin never sees a failure; the only trace of
// success is the ShellLink.ini entry.
HRESULT CreateShortcut(CGameManager& library, const VARIANT& p1) noexcept try {
  IDispatch* item = ObjectParam(p1);
  if (!item) return S_OK;  // failures end the method silently
  const std::wstring id = MemberText(item, L"_gameid");
  const LONG hall = ParseDecimal(MemberText(item, L"_hallid"));
  const std::wstring iconFile = MemberText(item, L"_iconfile");
  const std::wstring name = SafeFileName(MemberText(item, L"_name"));
  const std::wstring app = library.app_folder();
  // The id reaches the icon path and the link's arguments: only safe ids.
  if (!CGameManager::IsSafeGameId(id) || name.empty() || app.empty()) return S_OK;

  std::wstring icon;
  const ShortcutIconMaker& maker = ShortcutIconMaker::Get();
  // An icon is used only when the maker is ready and MakeIcon succeeds. Otherwise icon stays empty
  // and WriteGameShortcut sets no icon location. The icon is written as Icons\<id>.ico below the
  // app folder.
  if (maker.ready()) {
    const std::wstring folder = app + L"\\Icons";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring candidate = folder + L"\\" + id + L".ico";
    if (maker.MakeIcon(iconFile.c_str(), candidate.c_str())) icon = candidate;
  }
  wchar_t desktop[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop))) return S_OK;
  // "<name>.lnk" unless a file of that name is not this box's shortcut of the game; then the
  // next free "<name> (n).lnk".
  const std::wstring program = HostProgram();
  bool claimed = false;
  const std::wstring linkPath = ClaimGameShortcutPath(desktop, name, program, id, &claimed);
  if (linkPath.empty()) return S_OK;
  // A failed write deletes the file only when ClaimGameShortcutPath set claimed; otherwise the
  // file at linkPath is left alone.
  if (FAILED(WriteGameShortcut(linkPath, program, id, hall, icon))) {
    if (claimed) DeleteFileW(linkPath.c_str());
    return S_OK;
  }
  // Tells the shell about the new file and the changed desktop folder, so the desktop shows the
  // shortcut at once.
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, linkPath.c_str(), nullptr);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, desktop, nullptr);
  // Records the path in section "Link" under the game id, which is where the tests look it up.
  WritePrivateProfileStringW(L"Link", id.c_str(), linkPath.c_str(), (app + L"\\ShellLink.ini").c_str());
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

// A non-text parameter or a null result gives S_OK with nothing written. A path ending in ".exe"
// is returned as passed. Any other path that does not end in ".lnk" gives E_FAIL.
HRESULT GetRealFile(const VARIANT& p1, VARIANT* result) noexcept try {
  const VARIANT& v = ParamValue(p1);
  if (V_VT(&v) != VT_BSTR || !result) return S_OK;  // nothing is written
  const std::wstring path = V_BSTR(&v) ? V_BSTR(&v) : L"";
  if (EndsWithNoCase(path, L".exe")) return SetBstrResult(result, path);
  if (!EndsWithNoCase(path, L".lnk")) return E_FAIL;
  std::wstring target;
  com_ptr<IShellLinkW> link;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
    com_ptr<IPersistFile> file = link.try_query<IPersistFile>();
    wchar_t shortPath[MAX_PATH] = {};
    // The link's short path is expanded with GetLongPathNameW; if that fails or would not fit, the
    // short path is used. If the link cannot be loaded or has no path, target stays empty and an
    // empty BSTR is returned with S_OK.
    if (file && SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(shortPath, MAX_PATH, nullptr, SLGP_SHORTPATH)) && shortPath[0]) {
      wchar_t longPath[MAX_PATH * 2] = {};
      const DWORD n = GetLongPathNameW(shortPath, longPath, MAX_PATH * 2);
      target = n && n < MAX_PATH * 2 ? longPath : shortPath;
    }
  }
  return SetBstrResult(result, target);
} catch (...) {
  return E_OUTOFMEMORY;
}

}  // namespace qorvin::library_methods
