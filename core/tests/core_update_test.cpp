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
void PublishUpdate(int mode, const std::string& bytes) {
  HttpTestServer& server = CoreTestServer();
  HttpResponse file;
  file.body = bytes;
  server.Route("/core-update/probe.bin", file);
  HttpResponse answer;
  answer.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><update_info><mode>" + std::to_string(mode) +
                "</mode><reboot>1</reboot><baseurl>" + server.base() +
                "/core-update/</baseurl><dltype>2</dltype><filelist><file><type>2</type><param></param>"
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

class CoreUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    CoreTestServer().Route("/check_hall_update.fcg", HttpResponse{});
    CoUninitialize();
  }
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
  PublishUpdate(1, std::string(300000, 'm'));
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
  // Progress, when reported, is an overall percent that never goes back and ends at most at 100.
  double last = 0.0;
  for (const SinkCall& call : host.Events()) {
    if (BstrOf(*call.args[2].get()) != L"HallManualUpdateDownloadStatus") continue;
    ASSERT_EQ(VT_R8, call.args[1].vt());
    EXPECT_EQ(VT_R4, call.args[0].vt());
    EXPECT_GE(V_R8(call.args[1].get()), last);
    last = V_R8(call.args[1].get());
    EXPECT_LE(last, 100.0);
  }
  EXPECT_EQ(S_OK, host.Call(L"STOPDOWNLOADMODULELATESTVERSION"));
}
