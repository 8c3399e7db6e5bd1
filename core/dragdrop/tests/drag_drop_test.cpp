// Drag-and-drop of the main window without a mouse: the drop target called as OLE calls it with
// file lists of programs, shortcuts and other files; a game item dragged over the window and
// dropped into a folder (the loop that stands in for the modal drag), which must leave the game's
// shortcut there; the data object's format store; the drag image; and the real modal drag, with
// the mouse driven by injected input, released over a window that takes files.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drag_drop_mgr.h"
#include "game_item_drag.h"
#include "image.h"
#include "library_methods.h"
#include "module_path.h"
#include "script_members.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

struct Raised {
  std::wstring event, file, args, gameid;
  LONG hallid = 0, isself = 0;
};
std::vector<Raised> g_raised;

void Record(void*, const wchar_t* event, const VARIANT* p1, const VARIANT*) {
  Raised r;
  r.event = event;
  IDispatch* o = V_DISPATCH(p1);
  r.file = GetScriptText(o, L"file");
  r.args = GetScriptText(o, L"args");
  r.gameid = GetScriptText(o, L"gameid");
  r.hallid = _wtoi(GetScriptText(o, L"hallid").c_str());
  r.isself = _wtoi(GetScriptText(o, L"isself").c_str());
  g_raised.push_back(r);
}

// A data object holding a file list, made with the game item's own format store.
struct FileList {
  explicit FileList(const std::vector<std::wstring>& files) : store({}, nullptr, nullptr) {
    std::wstring list;
    for (const std::wstring& f : files) list += f + L'\0';
    list += L'\0';
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * 2);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(drop + 1, list.data(), list.size() * 2);
    GlobalUnlock(memory);
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    EXPECT_EQ(S_OK, store.SetData(&format, &medium, TRUE));
  }
  CGameItemDropSource store;
};

std::wstring LinkTarget(const std::wstring& link, std::wstring* args) {
  IShellLinkW* shell = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell))))
    return L"";
  IPersistFile* file = nullptr;
  wchar_t target[MAX_PATH] = {}, arguments[1024] = {};
  if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
      shell->GetPath(target, MAX_PATH, nullptr, 0);
      shell->GetArguments(arguments, 1024);
    }
    file->Release();
  }
  shell->Release();
  *args = arguments;
  return target;
}

HRESULT WriteLink(const std::wstring& link, const CGameItemDropSource::Item& item, void*) {
  return library_methods::WriteGameShortcut(link, ModulePathOf(nullptr), item.game_id, item.hall_id, L"");
}

class DragDrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OleInitialize(nullptr);
    loader_ = new ScriptDataLoader(ModuleDir());
  }
  void SetUp() override {
    g_raised.clear();
    manager_.Init(Record, nullptr, nullptr, ModulePathOf(nullptr), loader_);
  }
  // DragEnter then Drop; the effect DragEnter gave.
  DWORD EnterAndDrop(IDataObject* data, DWORD keys) {
    DWORD effect = DROPEFFECT_COPY;
    POINTL point = {5, 5};
    EXPECT_EQ(S_OK, manager_.DragEnter(data, keys, point, &effect));
    DWORD dropped = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, manager_.Drop(data, keys, point, &dropped));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), dropped);  // the box never takes the file
    return effect;
  }
  static ScriptDataLoader* loader_;
  CDragDropMgr manager_;
  ScratchDir dir_{L"drag"};
};
ScriptDataLoader* DragDrop::loader_ = nullptr;

}  // namespace

TEST_F(DragDrop, OneProgramOrShortcutDroppedWithTheLeftButtonIsReportedAndNothingElse) {
  const std::wstring host = ModulePathOf(nullptr);
  const std::wstring own = dir_ / L"Own game.lnk", other = dir_ / L"Other.lnk";
  ASSERT_EQ(S_OK, library_methods::WriteGameShortcut(own, host, L"4321", 1000002, L""));
  ASSERT_TRUE(WriteFileBytes(dir_ / L"tool.exe", "MZ"));
  ASSERT_EQ(S_OK, library_methods::WriteGameShortcut(other, dir_ / L"tool.exe", L"7", 1000001, L""));
  const struct {
    std::vector<std::wstring> files;
    DWORD keys;
    bool accepted;
    std::wstring file, gameid;
    LONG hallid, isself;
  } kCases[] = {
      {{L"C:\\Games\\run.EXE"}, MK_LBUTTON, true, L"C:\\Games\\run.EXE", L"", 0, 0},
      {{own}, MK_LBUTTON, true, host, L"4321", 1000002, -1},
      {{other}, MK_LBUTTON, true, dir_ / L"tool.exe", L"", 0, 0},
      {{L"C:\\a.exe", L"C:\\b.exe"}, MK_LBUTTON, false, L"", L"", 0, 0},
      {{L"C:\\notes.txt"}, MK_LBUTTON, false, L"", L"", 0, 0},
      {{L"C:\\Games\\run.exe"}, MK_RBUTTON, false, L"", L"", 0, 0},
      {{L"C:\\Games\\run.exe"}, MK_LBUTTON | MK_SHIFT, false, L"", L"", 0, 0},
  };
  for (const auto& c : kCases) {
    g_raised.clear();
    FileList list(c.files);
    const DWORD effect = EnterAndDrop(static_cast<IDataObject*>(&list.store), c.keys);
    const std::string what(c.files[0].begin(), c.files[0].end());
    if (!c.accepted) {
      EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), effect) << what;
      EXPECT_TRUE(g_raised.empty()) << what;
      continue;
    }
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect) << what;
    ASSERT_EQ(1u, g_raised.size()) << what;
    EXPECT_EQ(L"OnDrop", g_raised[0].event);
    EXPECT_EQ(0, _wcsicmp(c.file.c_str(), g_raised[0].file.c_str())) << what;
    EXPECT_EQ(c.gameid, g_raised[0].gameid) << what;
    EXPECT_EQ(c.hallid, g_raised[0].hallid) << what;
    EXPECT_EQ(c.isself, g_raised[0].isself) << what;
  }
  EXPECT_EQ(L"-gameid 4321 -hallid 1000002 -starttype lnk", [&] {
    FileList list({own});
    EnterAndDrop(static_cast<IDataObject*>(&list.store), MK_LBUTTON);
    return g_raised.back().args;
  }());
}

TEST_F(DragDrop, AGameItemDroppedIntoAFolderLeavesItsShortcutThereUnderACleanedName) {
  const std::wstring desktop = dir_ / L"Desktop";
  CreateDirectoryW(desktop.c_str(), nullptr);
  SetSimulatedDrop(desktop, &manager_);
  GameItemDrag drag;
  drag.temp_folder = dir_.path();
  drag.write_link = WriteLink;
  drag.loop = SimulatedDropLoop;
  CGameItemDropSource::Item item;
  item.game_id = L"555";
  item.hall_id = 1000002;
  item.name = library_methods::SafeFileName(L"Sea: Part/2?");
  EXPECT_EQ(S_OK, RunGameItemDrag(manager_, drag, item));

  // Over the main window it was the box's own item (OnDragOver; leaving raises no drop).
  ASSERT_EQ(1u, g_raised.size());
  EXPECT_EQ(L"OnDragOver", g_raised[0].event);
  EXPECT_EQ(-1, g_raised[0].isself);
  EXPECT_EQ(L"555", g_raised[0].gameid);
  EXPECT_EQ(0, g_raised[0].hallid);
  EXPECT_EQ(ModulePathOf(nullptr), g_raised[0].file);
  std::wstring args;
  EXPECT_EQ(0, _wcsicmp(ModulePathOf(nullptr).c_str(), LinkTarget(desktop + L"\\Sea_ Part_2_.lnk", &args).c_str()));
  EXPECT_EQ(L"-gameid 555 -hallid 1000002 -starttype lnk", args);

  // Released where nothing takes it: no shortcut, and the method still succeeds.
  SetSimulatedDrop(L"", nullptr);
  item.name = L"Nowhere";
  EXPECT_EQ(S_OK, RunGameItemDrag(manager_, drag, item));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((desktop + L"\\Nowhere.lnk").c_str()));
}

// The drag's temporary shortcut never replaces a file of its name that the box did not make; an
// empty one, left by an earlier drag that was not dropped, is taken again.
TEST_F(DragDrop, TheDragsShortcutLeavesAFileOfItsNameThatIsNotTheBoxs) {
  ASSERT_TRUE(WriteFileBytes(dir_ / L"Ten.lnk", "someone else's"));
  CGameItemDropSource::Item item;
  item.game_id = L"10";
  item.name = L"Ten";
  for (int i = 0; i < 2; ++i) {
    CGameItemDropSource source(item, nullptr, nullptr);
    ASSERT_TRUE(source.Prepare(dir_.path()));
    EXPECT_EQ(dir_ / L"Ten (2).lnk", source.shortcut_path());
  }
  std::string kept;
  ASSERT_TRUE(ReadFileBytes(dir_ / L"Ten.lnk", &kept));
  EXPECT_EQ(kept, "someone else's");
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"Ten (3).lnk").c_str()));
}

TEST_F(DragDrop, TheDataObjectStoresFormatsAndHandsOutItsFileList) {
  CGameItemDropSource::Item item;
  item.game_id = L"9";
  item.name = L"Nine";
  CGameItemDropSource source(item, nullptr, nullptr);
  ASSERT_TRUE(source.Prepare(dir_.path()));
  EXPECT_EQ(dir_ / L"Nine.lnk", source.shortcut_path());
  FORMATETC drop = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC text = {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC wrongMedium = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  EXPECT_EQ(S_OK, source.QueryGetData(&drop));
  EXPECT_EQ(DV_E_FORMATETC, source.QueryGetData(&text));
  STGMEDIUM medium = {};
  EXPECT_EQ(DV_E_TYMED, source.GetData(&wrongMedium, &medium));
  ASSERT_EQ(S_OK, source.GetData(&drop, &medium));
  wchar_t path[MAX_PATH] = {};
  DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0, path, MAX_PATH);
  EXPECT_EQ(source.shortcut_path(), path);
  ReleaseStgMedium(&medium);  // the store keeps its memory: a second read still works
  ASSERT_EQ(S_OK, source.GetData(&drop, &medium));
  ReleaseStgMedium(&medium);
  EXPECT_EQ(E_NOTIMPL, source.SetData(&text, &medium, FALSE));
  // Escape cancels; a release without a place that takes the file cancels too.
  EXPECT_EQ(DRAGDROP_S_CANCEL, source.QueryContinueDrag(TRUE, MK_LBUTTON));
  EXPECT_EQ(S_OK, source.QueryContinueDrag(FALSE, MK_LBUTTON));
  EXPECT_EQ(DRAGDROP_S_CANCEL, source.QueryContinueDrag(FALSE, 0));
  source.GiveFeedback(DROPEFFECT_COPY);
  EXPECT_EQ(E_UNEXPECTED, source.QueryContinueDrag(FALSE, 0));  // no writer: the shortcut cannot be made
}

TEST_F(DragDrop, TheDragImageHoldsTheIconAboveTheNameOrIsMissingWithoutAnIcon) {
  Image picture;
  picture.width = picture.height = 64;
  picture.pixels.assign(64 * 64, 0xFF10C040u);
  std::string png;
  ASSERT_EQ(ImageError::kOk, EncodePng(picture, &png));
  ASSERT_TRUE(WriteFileBytes(dir_ / L"icon.png", png));
  SIZE size = {};
  HBITMAP image = MakeDragImage(dir_ / L"icon.png", L"Harbour Run", &size);
  ASSERT_NE(nullptr, image);
  EXPECT_GE(size.cx, 50);
  EXPECT_GT(size.cy, 54);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image);
  const int x0 = ((size.cx - 50) >> 1) + 1;
  EXPECT_EQ(RGB(255, 0, 255), GetPixel(dc, 0, 0) & 0xFFFFFF);      // the colour key around
  EXPECT_EQ(RGB(0x10, 0xC0, 0x40), GetPixel(dc, x0 + 24, 25) & 0xFFFFFF);  // the icon inside the mask
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(image);
  EXPECT_EQ(nullptr, MakeDragImage(dir_ / L"missing.png", L"x", &size));
}

// ---- the real modal drag, driven by injected mouse input --------------------------------

namespace {

// A window that takes files as a shell folder does: a dropped file is copied into `folder`.
class FolderTarget final : public IDropTarget {
 public:
  explicit FolderTarget(std::wstring folder) : folder_(std::move(folder)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *ppv = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHODIMP DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    ++entered;
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  STDMETHODIMP DragLeave() override { return S_OK; }
  STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data->GetData(&format, &medium))) return S_OK;
    wchar_t path[MAX_PATH] = {};
    DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0, path, MAX_PATH);
    ReleaseStgMedium(&medium);
    const wchar_t* name = wcsrchr(path, L'\\');
    if (name && CopyFileW(path, (folder_ + name).c_str(), FALSE)) *effect = DROPEFFECT_COPY;
    ++dropped;
    return S_OK;
  }
  std::atomic<int> entered{0}, dropped{0};

 private:
  ~FolderTarget() = default;
  std::wstring folder_;
  ULONG refs_ = 1;
};

void Mouse(DWORD flags, int x = 0, int y = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    input.mi.dx = x * 65536 / GetSystemMetrics(SM_CXSCREEN);
    input.mi.dy = y * 65536 / GetSystemMetrics(SM_CYSCREEN);
  }
  SendInput(1, &input, sizeof input);
}

void MoveTo(int x, int y) { Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y); }

// DoDragDrop, noting when the modal loop is about to start.
std::atomic<bool> g_dragStarted{false};
HRESULT WINAPI RealDragLoop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect) {
  g_dragStarted = true;
  return DoDragDrop(data, source, allowed, effect);
}

void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

// Waits (up to five seconds) until `done` holds.
template <typename Condition>
bool WaitFor(Condition done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

}  // namespace

TEST_F(DragDrop, TheModalDragWritesTheShortcutWhereTheMouseReleasesIt) {
  const std::wstring folder = dir_ / L"Folder";
  CreateDirectoryW(folder.c_str(), nullptr);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QorvinDropFolderWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Folder", WS_POPUP | WS_VISIBLE, 300, 200, 200,
                                200, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(nullptr, window);
  auto* target = new FolderTarget(folder);
  ASSERT_EQ(S_OK, RegisterDragDrop(window, target));
  Pump(200);

  // The button goes down on a window of this thread (the game's tile), so the thread sees it
  // down as DoDragDrop starts; then the drag starts.
  HWND tile = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Tile", WS_POPUP | WS_VISIBLE, 50, 50, 120, 120,
                              nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(nullptr, tile);
  Pump(100);
  MoveTo(100, 100);
  Mouse(MOUSEEVENTF_LEFTDOWN);
  Pump(200);
  if (!(GetKeyState(VK_LBUTTON) & 0x8000)) {
    Mouse(MOUSEEVENTF_LEFTUP);
    FAIL() << "the pressed button did not reach this thread";
  }
  std::atomic<bool> done{false};
  const DWORD dragThread = GetCurrentThreadId();
  g_dragStarted = false;
  std::thread hand([&] {
    // The hand moves once the loop runs, stops over the window, and lets go once the window
    // has seen the item arrive.
    WaitFor([] { return g_dragStarted.load(); });
    Sleep(200);
    for (int step = 1; step <= 10; ++step) {
      MoveTo(100 + step * 30, 100 + step * 20);
      Sleep(50);
    }
    WaitFor([&] { return target->entered > 0; });
    Sleep(200);
    Mouse(MOUSEEVENTF_LEFTUP);
    // A drag that never ends would hang the tests: Escape after a while.
    for (int i = 0; i < 100 && !done; ++i) Sleep(50);
    if (!done) PostThreadMessageW(dragThread, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  GameItemDrag drag;
  drag.temp_folder = dir_.path();
  drag.write_link = WriteLink;
  drag.loop = RealDragLoop;
  CGameItemDropSource::Item item;
  item.game_id = L"777";
  item.hall_id = 1000002;
  item.name = L"Tide";
  EXPECT_EQ(S_OK, RunGameItemDrag(manager_, drag, item));  // the real DoDragDrop
  done = true;
  hand.join();

  EXPECT_GT(target->entered, 0);
  EXPECT_EQ(1, target->dropped);
  std::wstring args;
  EXPECT_EQ(0, _wcsicmp(ModulePathOf(nullptr).c_str(), LinkTarget(folder + L"\\Tide.lnk", &args).c_str()));
  EXPECT_EQ(L"-gameid 777 -hallid 1000002 -starttype lnk", args);
  RevokeDragDrop(window);
  target->Release();
  DestroyWindow(window);
  DestroyWindow(tile);
}
