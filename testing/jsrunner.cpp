// Runs one JScript test file with the platform's console script host (cscript.exe) and turns
// its report into an exit code for CTest. The test file is joined after the shared prelude
// (ok/eq/done helpers) and before a closing done() call, so a script that stops half-way on an
// error never reaches the closing line and fails. Pass: the host exits 0, the output has at
// least one "ok" line, no "not ok" line, and the closing "# done" line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "child_process.h"
#include "test_paths.h"

using qorvin::testing::HostPath;

namespace {

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c < 128 ? c : '?');
  return s;
}

std::string JsString(const std::wstring& w) {
  std::string out = "\"";
  for (char c : Narrow(w)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: qorvin_jsrunner <test.js>\n");
    return 2;
  }
  const std::wstring script = HostPath(Narrow(argv[1]));
  std::string prelude, body;
  if (!qorvin::testing::ReadFileBytes(HostPath(QORVIN_JS_PRELUDE), &prelude) ||
      !qorvin::testing::ReadFileBytes(script, &body)) {
    fprintf(stderr, "cannot read the prelude or %s\n", Narrow(script).c_str());
    return 2;
  }
  const std::wstring bin = qorvin::testing::ModuleDir();
  std::wstring name = script.substr(script.find_last_of(L"\\/") + 1);
  std::string combined = "var QORVIN_BIN = " + JsString(bin) + ";\r\nvar QORVIN_TEST = " +
                         JsString(script) + ";\r\n" + prelude + "\r\n" + body + "\r\ndone();\r\n";
  qorvin::testing::ScratchDir scratch(L"js");
  const std::wstring file = scratch / name;
  if (!qorvin::testing::WriteFileBytes(file, combined)) {
    fprintf(stderr, "cannot write %s\n", Narrow(file).c_str());
    return 2;
  }
  // Two variable lines and the prelude stand before the test's own first line.
  const int offset = 3 + static_cast<int>(std::count(prelude.begin(), prelude.end(), '\n'));
  printf("# %s (a line number in an error is the file's own plus %d)\n", Narrow(name).c_str(), offset);
  const auto result = qorvin::testing::RunChild(L"cscript.exe //nologo \"" + file + L"\"", 600000);
  fwrite(result.output.data(), 1, result.output.size(), stdout);
  if (!result.started) {
    fprintf(stderr, "cscript.exe did not start\n");
    return 2;
  }
  const std::string& out = result.output;
  const bool anyOk = out.rfind("ok ", 0) == 0 || out.find("\nok ") != std::string::npos;
  const bool anyFail = out.rfind("not ok", 0) == 0 || out.find("\nnot ok") != std::string::npos;
  const bool finished = out.find("# done") != std::string::npos;
  if (result.timedOut) fprintf(stderr, "script timed out\n");
  if (!finished) fprintf(stderr, "script stopped before its end\n");
  const bool pass = !result.timedOut && result.exitCode == 0 && anyOk && !anyFail && finished;
  printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
