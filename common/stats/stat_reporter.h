// CStatReporter: the machine's peer id, borrowed from the co-maker's software. Sources, in
// order: the registry values "PeerId" of HKLM\SOFTWARE\Brambleworks\Vexo and "peerid" of
// HKLM\SOFTWARE\Brambleworks\Handbridge (read as the 32-bit process each component is), the
// library dl_peer_id.dll beside the component's own DLL, the same library beside the file that
// HKLM\SOFTWARE\Brambleworks\BrambleOem\bramble_backwnd "Path" names, and last sixteen zeros.
// The id ends in the marker "Z" in place of the source's terminating zero. One instance per
// component DLL, computed once and then cached.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace qorvin {

class CStatReporter {
 public:
  struct Sources {
    HKEY machineRoot = HKEY_LOCAL_MACHINE;  // where the "SOFTWARE\Brambleworks\..." keys are read
    std::wstring componentFolder;           // folder of the component's DLL, trailing backslash
  };

  // The component's own instance: HKLM and the folder of the module that linked this code.
  static CStatReporter& Instance();

  explicit CStatReporter(Sources sources) : sources_(std::move(sources)) {}
  CStatReporter(const CStatReporter&) = delete;
  CStatReporter& operator=(const CStatReporter&) = delete;

  // Never fails; "0000000000000000" when no source gives an id.
  std::wstring GetPeerId();

 private:
  std::wstring Compute() const;

  Sources sources_;
  std::mutex lock_;  // guards peerId_ (components may ask from worker threads)
  std::wstring peerId_;
};

// One source of the id: a string value of at most 31 characters plus its zero, read from the
// 32-bit view; the id is the text with "Z" in the zero's place. Empty when it does not qualify.
std::wstring PeerIdFromRegistry(HKEY root, const wchar_t* key, const wchar_t* value);
// The library source: loads `dllPath`, calls "get_peer_id" with a 32-byte buffer and a length
// of 32; on return 0 and a length of 1 to 32, the byte at the last reported position becomes
// "Z" and the reported bytes (ANSI code page) are the id. Empty on any failure. The library is
// unloaded in every case.
std::wstring PeerIdFromLibrary(const std::wstring& dllPath);

// The export's form: returns 0 on success; `length` is in/out (buffer size in, bytes out).
using GetPeerIdFunction = int(__cdecl*)(char* buffer, int* length);

}  // namespace qorvin
