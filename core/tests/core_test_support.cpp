// The core tests' shared server, Deploy.ini and host object.
#include "core_test_support.h"

#include <cstdlib>

#include "test_paths.h"

namespace qorvin::testing {

HttpTestServer& CoreTestServer() {
  // Built once, on the first call. It writes a Deploy.ini that points every listed server key at
  // this server's local port and publishes the file's path in QORVIN_DEPLOY_INI, so settings read
  // later reach the test server.
  static HttpTestServer* server = [] {
    auto* s = new HttpTestServer;  // lives to the end of the process
    const std::string host = "127.0.0.1:" + std::to_string(s->port());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id in the file name keeps test processes running at the same time from sharing
    // one file.
    const std::wstring ini = std::wstring(temp) + L"qorvin-core-test-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    std::string text = "[Servers]\r\n";
    for (const char* key : {"StatServer", "StaticServer", "PictureServer", "UpdateServer", "AdServer", "DynamicServer",
                            "DownloadServer"})
      text += std::string(key) + "=" + host + "\r\n";
    WriteFileBytes(ini, text);
    SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", ini.c_str());
    return s;
  }();
  return *server;
}

namespace {
// Before any test reads a setting.
const bool kServerReady = (CoreTestServer(), true);
}  // namespace

CoreHost::CoreHost() {
  (void)kServerReady;
  EXPECT_EQ(S_OK, CreateComObject<CLumoraCore>(nullptr, IID_ILumoraCore, core_.put_void()));
  object_ = static_cast<CLumoraCore*>(core_.get());
  // The sink appends each event it receives to log_.
  sink_ = std::make_unique<CRecordingSink>(1, DIID__ILumoraCoreEvents, &log_);
  com_ptr<IConnectionPointContainer> container;
  // Advise runs only when the connection point is found. Otherwise cookie_ stays 0 and the
  // destructor skips Unadvise.
  if (core_ && SUCCEEDED(core_->QueryInterface(IID_IConnectionPointContainer, container.put_void())) &&
      SUCCEEDED(container->FindConnectionPoint(DIID__ILumoraCoreEvents, point_.put()))) {
    EXPECT_EQ(S_OK, point_->Advise(sink_.get(), &cookie_));
  }
}

CoreHost::~CoreHost() {
  if (point_ && cookie_) point_->Unadvise(cookie_);
}

HRESULT CoreHost::Call(const wchar_t* method, VARIANT* result, unique_variant p1, unique_variant p2) {
  unique_bstr name = unique_bstr::from(std::wstring(method));
  // Both parameters are always passed; the header gives absent ones the default Missing(). result
  // may be null when no value is wanted.
  return core_->call(name.get(), *p1.get(), *p2.get(), result);
}

std::vector<std::wstring> CoreHost::EventNames() const {
  std::vector<std::wstring> names;
  for (const auto& c : log_)
    if (!c.args.empty()) names.push_back(BstrOf(*c.args.back().get()));
  return names;
}

const SinkCall* CoreHost::Event(const wchar_t* name) const {
  for (const auto& c : log_)
    if (!c.args.empty() && BstrOf(*c.args.back().get()) == name) return &c;
  return nullptr;
}

// Checks done before each round, so a condition that already holds returns at once. Each round
// empties the message queue and then waits up to 20 ms for new input, and the deadline is checked
// only between rounds.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG until = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() > until) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

}  // namespace qorvin::testing
