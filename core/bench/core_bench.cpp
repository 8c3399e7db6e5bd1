// Benchmark of the game box core's statistics call: ADDSTAT only builds the URL and queues it,
// so a call must return in well under 50 microseconds. Measured over 10,000 calls, next to the
// same number of calls of a method that does nothing (SUBMITFEEDBACKSTRING), which is the cost
// of the `call` dispatch alone. The statistics go to a local HTTP server.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench.h"
#include "com_ptr.h"
#include "http_test_server.h"
#include "lumora_core.h"
#include "variant_holders.h"

using namespace qorvin;

namespace {

constexpr int kCalls = 10000;

VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

}  // namespace

int main() {
  testing::HttpTestServer server;
  server.KeepRequests(false);
  if (!server.ok()) return 1;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring ini = std::wstring(temp) + L"qorvin-core-bench.ini";
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string text = "[Servers]\r\nStatServer=" + host + "\r\nStaticServer=" + host + "\r\n";
  HANDLE file = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", ini.c_str());

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int rc = 0;
  {
    com_ptr<ILumoraCore> core;
    if (FAILED(CreateComObject<CLumoraCore>(nullptr, IID_ILumoraCore, core.put_void()))) return 1;
    unique_bstr addStat = unique_bstr::from(std::wstring(L"ADDSTAT"));
    unique_bstr nothing = unique_bstr::from(std::wstring(L"SUBMITFEEDBACKSTRING"));
    VARIANT code = Text(L"500");
    VARIANT fragment = Text(L"u3=bench&u4=1");
    VARIANT none;
    VariantInit(&none);
    const double stat = bench::MedianSeconds([&] {
      for (int i = 0; i < kCalls; ++i)
        if (core->call(addStat.get(), code, fragment, nullptr) != S_OK) return false;
      return true;
    }, 5);
    const double dispatch = bench::MedianSeconds([&] {
      for (int i = 0; i < kCalls; ++i)
        if (core->call(nothing.get(), none, none, nullptr) != S_OK) return false;
      return true;
    }, 5);
    if (!bench::Report("ADDSTAT call (10,000 calls, goal under 50)", stat * 1e6 / kCalls, dispatch * 1e6 / kCalls,
                       "us per call"))
      rc = 1;
    VariantClear(&code);
    VariantClear(&fragment);
  }
  CoUninitialize();
  DeleteFileW(ini.c_str());
  return rc;
}
