// What the core's tests share: a local HTTP server that every service host of the test's
// Deploy.ini points at (set up before anything reads the settings), a core object created in
// this process with a recording event sink, and a call helper.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "com_test_helpers.h"
#include "http_test_server.h"
#include "lumora_core.h"

namespace qorvin::testing {

// The process-wide server of the test's Deploy.ini.
HttpTestServer& CoreTestServer();

class CoreHost {
 public:
  CoreHost();
  ~CoreHost();
  ILumoraCore* core() const { return core_.get(); }
  CLumoraCore* object() const { return object_; }
  HRESULT Call(const wchar_t* method, VARIANT* result = nullptr, unique_variant p1 = Missing(),
               unique_variant p2 = Missing());
  // Events received so far, by name; the sink's log.
  std::vector<std::wstring> EventNames() const;
  const std::vector<SinkCall>& Events() const { return log_; }
  // The first event of that name, or null.
  const SinkCall* Event(const wchar_t* name) const;
  void ClearEvents() { log_.clear(); }

 private:
  com_ptr<ILumoraCore> core_;
  CLumoraCore* object_ = nullptr;
  std::vector<SinkCall> log_;
  std::unique_ptr<CRecordingSink> sink_;
  com_ptr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// Pumps this thread's messages until `done` or `timeoutMs`.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

}  // namespace qorvin::testing
