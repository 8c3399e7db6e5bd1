// The module update as the skin reaches it: the core's `call` methods and the events it raises,
// against the test's update service. The install root of this process is the build tree, so the
// service names a file there that the tree lacks; nothing is ever installed here (the update
// program is never started in this process: an update window takes the automatic update, and the
// manual flow stops before its install step).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_id.h"
#include "core_test_support.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

constexpr wchar_t kUpdateWindowTitle[] = L"{D17CCB7D-2BCE-42f5-9C47-83FCCC8596C4}";

// A message-only window with the update window's title that counts the 2024 messages it gets.
class FakeUpdateWindow {
 public:
  FakeUpdateWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &FakeUpdateWindow::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QorvinCoreTestUpdateWindow";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, kUpdateWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    received_ = 0;
  }
  ~FakeUpdateWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }
  static int received() { return received_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 2024) ++received_;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  static inline int received_ = 0;
  HWND window_ = nullptr;
};

std::string Sha1Hex(const std::string& bytes) {
  ScratchDir dir(L"core-update");
  WriteFileBytes(dir / L"f", bytes);
  return FileContentIdHex(dir / L"f", 1);
}

// The update service's answer naming one file under the program folder that the tree lacks.
// With `dltype` 0 the file comes through the download library, sent in `chunks` paced pieces so
// that its progress is polled on the way.
void PublishUpdate(int mode, const std::string& bytes, int dltype = 2, unsigned chunks = 1) {
  HttpTestServer& server = CoreTestServer();
  HttpResponse file;
  file.body = bytes;
  if (chunks > 1) {
    file.chunkBytes = static_cast<unsigned>(bytes.size() / chunks) + 1;
    file.chunkDelayMs = 100;
  }
  server.Route("/core-update/probe.bin", file);
  HttpResponse answer;
  answer.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><update_info><mode>" + std::to_string(mode) +
                "</mode><reboot>1</reboot><baseurl>" + server.base() +
                "/core-update/</baseurl><dltype>" + std::to_string(dltype) + "</dltype><filelist><file><type>2</type><param></param>"
                "<path>bin\\core_update_probe.bin</path><url>probe.bin</url><chkd t=\"1\">" +
                Sha1Hex(bytes) + "</chkd></file></filelist></update_info>";
  server.Route("/check_hall_update.fcg", answer);
}

// The names of the update events received so far, without the progress events, with an I4
// first parameter after a space.
std::string UpdateEvents(const CoreHost& host) {
  std::string joined;
  for (const SinkCall& call : host.Events()) {
    if (call.args.size() != 3) continue;
    const std::wstring name = BstrOf(*call.args[2].get());
    if (name.find(L"Hall") != 0 || name.find(L"DownloadStatus") != std::wstring::npos) continue;
    joined += std::string(name.begin(), name.end());
    if (call.args[1].vt() == VT_I4) joined += " " + std::to_string(V_I4(call.args[1].get()));
    joined += ";";
  }
  return joined;
}

// The overall percents of the manual flow's progress events, in order.
std::vector<double> ManualProgress(const CoreHost& host) {
  std::vector<double> percents;
  for (const SinkCall& call : host.Events()) {
    if (call.args.size() != 3 || BstrOf(*call.args[2].get()) != L"HallManualUpdateDownloadStatus") continue;
    EXPECT_EQ(VT_R8, call.args[1].vt());
    EXPECT_EQ(VT_R4, call.args[0].vt());
    percents.push_back(V_R8(call.args[1].get()));
  }
  return percents;
}

class CoreUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The download library: our stand-in beside the tests.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kLibraryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             &key, nullptr));
    const std::wstring dll = ModuleDir() + L"download_interface.dll";
    RegSetValueExW(key, L"file_path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    CoreTestServer().Route("/check_hall_update.fcg", HttpResponse{});
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kLibraryKey, L"file_path");
    CoUninitialize();
  }
  static constexpr wchar_t kLibraryKey[] = L"Software\\Brambleworks\\DS\\Ver1";
};

}  // namespace

TEST_F(CoreUpdateTest, AutomaticFlowHandsTheReadyUpdateToTheUpdateWindow) {
  CoreHost host;
  FakeUpdateWindow window;
  ASSERT_NE(nullptr, window.get());
  unique_variant result;
  ASSERT_EQ(S_OK, host.Call(L"CONTINUEUPDATEPROC", result.put()));
  ASSERT_EQ(VT_I4, result.vt());
  EXPECT_EQ(1, V_I4(result.get()));  // the window is there: nothing started

  PublishUpdate(1, "automatic update bytes");
  ASSERT_EQ(S_OK, host.Call(L"CHECKMODULEAUTOUPDATE"));
  ASSERT_TRUE(PumpUntil([&] { return FakeUpdateWindow::received() > 0; }, 60000)) << UpdateEvents(host);
  EXPECT_EQ("HallAutoUpdateSvrResp 1;HallAutoUpdateDownloadBegin;", UpdateEvents(host));
  EXPECT_EQ(1, FakeUpdateWindow::received());
  // The update is the window's now: a second check while it waits is ignored.
  ASSERT_EQ(S_OK, host.Call(L"CHECKMODULEAUTOUPDATE"));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ("HallAutoUpdateSvrResp 1;HallAutoUpdateDownloadBegin;", UpdateEvents(host));
  EXPECT_EQ(S_OK, host.Call(L"STOPDOWNLOADMODULELATESTVERSION"));
}

TEST_F(CoreUpdateTest, ManualFlowRaisesItsEventsInOrderAndHandsTheAnswerToTheSkin) {
  CoreHost host;
  PublishUpdate(1, std::string(300000, 'm'), 0, 20);
  ASSERT_EQ(S_OK, host.Call(L"GETMODULELATESTVERSION"));
  ASSERT_TRUE(PumpUntil([&] { return !UpdateEvents(host).empty(); }, 60000));
  ASSERT_EQ("HallManualUpdateSvrResp 1;", UpdateEvents(host));
  const SinkCall* answered = host.Event(L"HallManualUpdateSvrResp");
  ASSERT_NE(nullptr, answered);
  EXPECT_EQ(VT_DISPATCH, answered->args[0].vt());  // the whole answer as a script object

  ASSERT_EQ(S_OK, host.Call(L"DOWNLOADMODULELATESTVERSION"));
  ASSERT_TRUE(PumpUntil([&] { return host.Event(L"HallManualUpdateFileReady") != nullptr; }, 60000))
      << UpdateEvents(host);
  EXPECT_EQ("HallManualUpdateSvrResp 1;HallManualUpdateDownloadBegin;HallManualUpdateFileReady;", UpdateEvents(host));
  // Progress arrived on the way: an overall percent that never goes back and stays within 100,
  // all of it before the files were ready.
  const std::vector<double> percents = ManualProgress(host);
  ASSERT_FALSE(percents.empty());
  for (size_t i = 0; i < percents.size(); ++i) {
    EXPECT_LE(percents[i], 100.0);
    if (i > 0) {
      EXPECT_GE(percents[i], percents[i - 1]) << i;
    }
  }
  EXPECT_GT(percents.back(), 0.0);
  EXPECT_EQ(L"HallManualUpdateFileReady", BstrOf(*host.Events().back().args[2].get()));
  EXPECT_EQ(S_OK, host.Call(L"STOPDOWNLOADMODULELATESTVERSION"));
}

TEST_F(CoreUpdateTest, StoppingTheManualDownloadEndsItAndANewCheckStartsAfresh) {
  CoreHost host;
  PublishUpdate(1, std::string(300000, 's'), 0, 50);  // about five seconds
  ASSERT_EQ(S_OK, host.Call(L"GETMODULELATESTVERSION"));
  ASSERT_TRUE(PumpUntil([&] { return !UpdateEvents(host).empty(); }, 60000));
  ASSERT_EQ(S_OK, host.Call(L"DOWNLOADMODULELATESTVERSION"));
  ASSERT_TRUE(PumpUntil([&] { return !ManualProgress(host).empty(); }, 60000)) << UpdateEvents(host);
  ASSERT_EQ(S_OK, host.Call(L"STOPDOWNLOADMODULELATESTVERSION"));
  const size_t progressAtStop = ManualProgress(host).size();
  PumpUntil([] { return false; }, 6000);  // longer than the download would have taken
  EXPECT_EQ("HallManualUpdateSvrResp 1;HallManualUpdateDownloadBegin;", UpdateEvents(host));
  EXPECT_EQ(progressAtStop, ManualProgress(host).size());
  // Stopped downloads are not reported later; the page can ask again.
  host.ClearEvents();
  PublishUpdate(1, std::string(1000, 'n'));
  ASSERT_EQ(S_OK, host.Call(L"GETMODULELATESTVERSION"));
  ASSERT_TRUE(PumpUntil([&] { return !UpdateEvents(host).empty(); }, 60000));
  EXPECT_EQ("HallManualUpdateSvrResp 1;", UpdateEvents(host));
  EXPECT_EQ(S_OK, host.Call(L"STOPDOWNLOADMODULELATESTVERSION"));
}

// A check that gets no whole answer fails with the flow's event; an answer that is not the
// service's (an error page, bytes that are no XML) means nothing to update.
TEST_F(CoreUpdateTest, ChecksWithoutAUsableAnswer) {
  struct Case {
    const char* name;
    HttpResponse answer;
    const wchar_t* method;
    const char* events;
  };
  HttpResponse cut;
  cut.body = "<?xml version=\"1.0\"?><update_info><mode>1</mode></update_info>";
  cut.dropAfter = 10;
  HttpResponse error;
  error.status = 500;
  error.body = "internal error";
  HttpResponse garbage;
  garbage.body = "\x01\x02 not xml <<<";
  const Case cases[] = {
      {"connection cut", cut, L"CHECKMODULEAUTOUPDATE", "HallAutoUpdateFailed 1;"},
      {"connection cut, manual", cut, L"GETMODULELATESTVERSION", "HallManualUpdateFailed 0;"},
      {"server error", error, L"CHECKMODULEAUTOUPDATE", "HallAutoUpdateSvrResp 0;"},
      {"not xml, manual", garbage, L"GETMODULELATESTVERSION", "HallManualUpdateSvrResp 0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHost host;
    CoreTestServer().Route("/check_hall_update.fcg", c.answer);
    ASSERT_EQ(S_OK, host.Call(c.method));
    ASSERT_TRUE(PumpUntil([&] { return !UpdateEvents(host).empty(); }, 60000));
    PumpUntil([] { return false; }, 300);  // nothing follows
    EXPECT_EQ(c.events, UpdateEvents(host));
    // Back to idle: a new automatic check is sent.
    const size_t asked = CoreTestServer().RequestCount("/check_hall_update.fcg");
    ASSERT_EQ(S_OK, host.Call(L"CHECKMODULEAUTOUPDATE"));
    EXPECT_TRUE(PumpUntil([&] { return CoreTestServer().RequestCount("/check_hall_update.fcg") > asked; }, 30000));
    PumpUntil([&] { return UpdateEvents(host).size() > std::string(c.events).size(); }, 30000);
  }
}
