// The drag-and-drop steps and method of the game box core: INIT registers the main window's
// drop target (forwarding to CDragDropMgr) and initialises the manager; ONDRAGGAMEITEM runs the
// modal drag of a game item whose drop writes the game's shortcut.
#include <shlobj.h>

#include "library_methods.h"
#include "lumora_core.h"
#include "module_path.h"
#include "script_members.h"
#include "shortcut_icon_maker.h"

namespace qorvin {

namespace {

// The shortcut at the drop: the game's shortcut icon (made from its picture when missing) and
// the same target and arguments as a desktop shortcut; "ShellLink.ini" is not written.
HRESULT WriteDroppedShortcut(const std::wstring& link, const CGameItemDropSource::Item& item, void* context) {
  const std::wstring& iconsFolder = *static_cast<const std::wstring*>(context);
  std::wstring icon;
  const ShortcutIconMaker& maker = ShortcutIconMaker::Get();
  if (maker.ready() && !iconsFolder.empty()) {
    SHCreateDirectoryExW(nullptr, iconsFolder.c_str(), nullptr);
    const std::wstring candidate = iconsFolder + L"\\" + item.game_id + L".ico";
    if (maker.MakeIcon(item.icon_file.c_str(), candidate.c_str())) icon = candidate;
  }
  return library_methods::WriteGameShortcut(link, ModulePathOf(nullptr), item.game_id, item.hall_id, icon);
}

}  // namespace

CLumoraCore::DropRegistration::~DropRegistration() { Revoke(); }

void CLumoraCore::DropRegistration::Revoke() noexcept {
  if (!target) return;
  // The window may be gone already; the forwarder no longer reaches the manager either way.
  if (window) RevokeDragDrop(window);
  target->Detach();
  target->Release();
  target = nullptr;
  window = nullptr;
  if (oleInitialized) {
    OleUninitialize();
    oleInitialized = false;
  }
}

void CLumoraCore::InitDragDrop(HWND mainWindow) {
  dragDrop_.Init(&CLumoraCore::RaiseLibraryEvent, this, mainWindow, ModulePathOf(nullptr), &ScriptDataLoader::Instance());
#ifdef QORVIN_TEST_SWITCHES
  // The demo's scripted walk has no mouse: QORVIN_DEMO_DROP_FOLDER names the folder its game
  // item drags are dropped into (after passing over the main window). Test and demo builds only.
  wchar_t folder[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"QORVIN_DEMO_DROP_FOLDER", folder, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    SetSimulatedDrop(folder, &dragDrop_);
    dragLoop_ = &SimulatedDropLoop;
  }
#endif
  if (!mainWindow || !IsWindow(mainWindow) || dropRegistration_.target) return;
  // Drag-and-drop needs OLE on this thread, which the skin's engine may not have started.
  dropRegistration_.oleInitialized = SUCCEEDED(OleInitialize(nullptr));
  auto* target = new (std::nothrow) DropTargetForwarder(&dragDrop_);
  if (!target) return;
  if (FAILED(RegisterDragDrop(mainWindow, target))) {
    target->Detach();
    target->Release();
    return;
  }
  dropRegistration_.target = target;
  dropRegistration_.window = mainWindow;
}

HRESULT CLumoraCore::OnDragGameItem(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR) return E_INVALIDARG;
  if (V_VT(&p2) != VT_DISPATCH || !V_DISPATCH(&p2)) return S_FALSE;
  IDispatch* object = V_DISPATCH(&p2);
  CGameItemDropSource::Item item;
  item.game_id.assign(V_BSTR(&p1) ? V_BSTR(&p1) : L"");
  // The id reaches the shortcut's arguments and the icon's file name: digits only.
  if (!CGameManager::IsSafeGameId(item.game_id)) return S_FALSE;
  item.icon_file = GetScriptText(object, L"_iconfile");
  item.hall_id = static_cast<LONG>(wcstol(GetScriptText(object, L"_hallid").c_str(), nullptr, 10));
  // A name that cannot be a file name would leave the drag without its shortcut: cleaned, and
  // the game id when nothing is left.
  item.name = library_methods::SafeFileName(GetScriptText(object, L"_name"));
  if (item.name.empty()) item.name = item.game_id;
  wchar_t temp[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH + 1, temp)) return S_FALSE;
  CGameManager* games = library_.library();
  static std::wstring iconsFolder;
  iconsFolder = games && !games->app_folder().empty() ? games->app_folder() + L"\\Icons" : std::wstring();
  GameItemDrag drag;
  drag.temp_folder = temp;
  drag.write_link = &WriteDroppedShortcut;
  drag.write_context = &iconsFolder;
  drag.loop = dragLoop_;
  return RunGameItemDrag(dragDrop_, drag, item);
}
CATCH_RETURN()

}  // namespace qorvin
