// Downloading, checking and unpacking emulator packages once per kind (emulator_mgr.h).
#include "emulator_mgr.h"

#include <windows.h>

#include <vector>

#include "code_admission.h"
#include "game_document.h"
#include "mini_unzip.h"
#include "part_checksum.h"

namespace qorvin::deskara {
namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The kind and the file names a document gives, each checked as a name of its own.
struct EmulatorNames {
  std::wstring kind, url, pkgName, startFile, md5;
  bool usable() const { return IsSafeName(kind) && !url.empty() && IsSafeName(pkgName); }
};

EmulatorNames NamesOf(const std::wstring& gameId, const ZkDataRef& document) {
  EmulatorNames names;
  names.kind = GameAttribute(document, gameId, "runFlat");
  names.url = GameAttribute(document, gameId, "downloadUrl");
  names.pkgName = GameAttribute(document, gameId, "pkgName");
  names.startFile = GameAttribute(document, gameId, "emuStartFile");
  names.md5 = GameAttribute(document, gameId, "downloadMd5");
  return names;
}

}  // namespace

CEmulatorMgr::~CEmulatorMgr() {
  if (!CFileDownloadManager::bLoaded) return;
  for (const auto& entry : emulators_) {
    if (entry.second.state == kDownloading) CFileDownloadManager::CancelDownloadFile(entry.second.url.c_str());
  }
}

std::wstring CEmulatorMgr::ProgramPath(const std::wstring& gameId, const ZkDataRef& document) const {
  const EmulatorNames names = NamesOf(gameId, document);
  if (!IsSafeName(names.kind) || !IsSafeName(names.startFile)) return std::wstring();
  return Store() + L"\\Emu\\" + names.kind + L"\\" + names.startFile;
}

std::wstring CEmulatorMgr::RomFolder(const std::wstring& gameId, const ZkDataRef& document) const {
  const EmulatorNames names = NamesOf(gameId, document);
  if (!IsSafeName(names.kind)) return std::wstring();
  return Store() + L"\\Emu\\" + names.kind + L"\\roms";
}

bool CEmulatorMgr::Unpack(const std::wstring& package, const std::wstring& kind, const std::string& md5) const {
  // A package whose document names its MD5 must match it; one without is unpacked, and its
  // program must then be signed by a pinned publisher when it is started (ProgramAdmitted).
  if (!md5.empty() && !FileMatchesMd5(package, md5)) {
    DeleteFileW(package.c_str());
    return false;
  }
  // The package holds "<kind>\..." and fills "Emu\<kind>" alone: an entry anywhere else (another
  // kind's folder) refuses the whole package, so no package replaces another kind's program.
  const std::wstring emu = Store() + L"\\Emu";
  CreateDirectoryW(emu.c_str(), nullptr);
  return MiniUnzip(package, emu + L"\\" + kind, MiniUnzipLimits(), kind) == kUnzipOk;
}

int CEmulatorMgr::Prepare(const std::wstring& gameId, const ZkDataRef& document, EmulatorEvent* event) {
  const EmulatorNames names = NamesOf(gameId, document);
  if (!names.usable()) return kNotEmulator;
  auto found = emulators_.find(names.kind);
  if (found != emulators_.end()) {
    if (event) found->second.waiting.insert(event);
    return found->second.state;
  }
  Record record;
  record.kind = names.kind;
  record.url = ToAnsi(names.url);
  record.md5 = ToAnsi(names.md5);
  if (event) record.waiting.insert(event);
  const std::wstring package = Store() + L"\\Download\\Emu\\" + names.kind;
  const std::wstring program = ProgramPath(gameId, document);
  if (!program.empty() && Exists(program)) {
    record.state = kReady;
  } else if (Exists(package) && Unpack(package, names.kind, record.md5)) {
    record.state = kReady;
  }
  const int state = record.state;
  const std::string url = record.url;
  emulators_[names.kind] = std::move(record);
  if (state != kDownloading) return kReady;
  CreateDirectoryW((Store() + L"\\Download").c_str(), nullptr);
  CreateDirectoryW((Store() + L"\\Download\\Emu").c_str(), nullptr);
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = 2;
  setting.savePath = ToAnsi(package);
  ++downloadsStarted_;
  CFileDownloadManager::DownloadFile(this, &setting);
  return kDownloading;
}

bool CEmulatorMgr::ProgramAdmitted(const std::wstring& gameId, const ZkDataRef& document) const {
  const std::wstring program = ProgramPath(gameId, document);
  if (program.empty()) return false;
  if (trust::AdmitCode(program, {}).admitted) return true;
  // Else the package it came from must still be the one the document's MD5 names.
  const EmulatorNames names = NamesOf(gameId, document);
  const std::string md5 = ToAnsi(names.md5);
  return !md5.empty() && FileMatchesMd5(Store() + L"\\Download\\Emu\\" + names.kind, md5);
}

void CEmulatorMgr::Forget(const std::wstring& gameId, const ZkDataRef& document, EmulatorEvent* event) {
  const auto found = emulators_.find(NamesOf(gameId, document).kind);
  if (found != emulators_.end()) found->second.waiting.erase(event);
}

void CEmulatorMgr::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info || info->status != 2) return;
  const std::wstring package = FromAnsi(info->result);
  const size_t slash = package.find_last_of(L"\\/");
  const std::wstring kind = slash == std::wstring::npos ? package : package.substr(slash + 1);
  const auto found = emulators_.find(kind);
  if (found == emulators_.end() || found->second.state == kReady) return;
  if (!Unpack(package, kind, found->second.md5)) return;
  found->second.state = kReady;
  // A woken item may forget itself or others; wake a copy of the set, skipping the forgotten.
  const std::vector<EmulatorEvent*> waiting(found->second.waiting.begin(), found->second.waiting.end());
  for (EmulatorEvent* event : waiting) {
    auto again = emulators_.find(kind);
    if (again != emulators_.end() && again->second.waiting.count(event)) event->OnEmulatorReady();
  }
}

}  // namespace qorvin::deskara
