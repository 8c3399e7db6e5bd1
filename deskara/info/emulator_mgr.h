// CEmulatorMgr: the emulators that emulator games run in. The first game of an emulator kind
// ("runFlat") starts the download of its package; every game of that kind waits on the record
// and is woken (EmulatorEvent) once the package has been checked and unpacked into the kind's
// own folder "Emu\<kind>" (the package holds everything below "<kind>/"; a package with an entry
// elsewhere is refused, so one kind's package never touches another kind's program). A package
// is code: when the document names its MD5 ("downloadMd5") it must match before it is unpacked,
// and its program starts only when it is signed by a publisher the install pins or its package
// still matches that MD5.
//
// Threads: everything runs on the component's thread, download events included.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "file_download_manager.h"
#include "zkdata_ref.h"

namespace qorvin::deskara {

class EmulatorEvent {
 public:
  virtual void OnEmulatorReady() = 0;
  virtual void OnEmulatorReserved() {}

 protected:
  ~EmulatorEvent() = default;
};

class CEmulatorMgr final : public FileDownloadEvent {
 public:
  enum Answer : int { kNotEmulator = 0, kDownloading = 1, kReady = 3 };

  CEmulatorMgr() = default;
  ~CEmulatorMgr();
  CEmulatorMgr(const CEmulatorMgr&) = delete;
  CEmulatorMgr& operator=(const CEmulatorMgr&) = delete;

  // The store path, asked whenever a path is built (it may change).
  void SetStorePath(std::function<std::wstring()> storePath) { storePath_ = std::move(storePath); }

  int Prepare(const std::wstring& gameId, const ZkDataRef& document, EmulatorEvent* event);
  void Forget(const std::wstring& gameId, const ZkDataRef& document, EmulatorEvent* event);
  // Whether the emulator program of the game may start now: signed by a publisher the install
  // pins, or unpacked from a package that still matches the MD5 its document names.
  bool ProgramAdmitted(const std::wstring& gameId, const ZkDataRef& document) const;
  // "<store>\Emu\<kind>\<emuStartFile>" and "<store>\Emu\<kind>\roms"; "" when the document
  // names no usable kind or file.
  std::wstring ProgramPath(const std::wstring& gameId, const ZkDataRef& document) const;
  std::wstring RomFolder(const std::wstring& gameId, const ZkDataRef& document) const;

  // How many package downloads were started (each kind at most once per program run).
  int DownloadsStarted() const { return downloadsStarted_; }

  void OnDownloadEvent(FileDownloadInfo* info) override;

 private:
  struct Record {
    std::wstring kind;
    std::string url;
    std::string md5;
    int state = kDownloading;
    std::set<EmulatorEvent*> waiting;
  };
  bool Unpack(const std::wstring& package, const std::wstring& kind, const std::string& md5) const;
  std::wstring Store() const { return storePath_ ? storePath_() : std::wstring(); }

  std::function<std::wstring()> storePath_;
  std::map<std::wstring, Record> emulators_;
  int downloadsStarted_ = 0;
};

}  // namespace qorvin::deskara
