// CModuleUpdate, the game box's self-update of its installed files. It asks the update service
// which files differ from the published ones, downloads them with the download engine, unpacks
// the zipped ones, checks every file against the content id the service gave for it, writes the
// instruction file "Qorvinia.ini" in the engine's temporary folder and starts LumoraUpdate.exe,
// which replaces the files once the game box has ended.
//
// Two flows are driven by the skin: the automatic one (CheckAutoUpdate, ContinueUpdateProc) and
// the manual one of the update page (GetLatestVersion, DownloadLatestVersion,
// StopDownloadLatestVersion, InstallLatestVersion). An update the service marks for the next
// start (mode 2) is applied by PendingUpdateAtStart, which the core's SUBINIT calls.
//
// Outside data is checked before it is used: a file's "path" must stay below the install root
// (no absolute path, "..", drive letter, device name or stream), and every downloaded file (for
// a zip, the file unpacked from it, which is what the content id describes) must have the
// content id of its "chkd" before it is listed in the instruction file. A file that fails is
// deleted and the flow ends with its failure event; nothing is written. A file whose download
// fails ends the flow with the same event.
//
// Threads: every entry point runs on the core's thread (the skin's calls, and the download
// engine's notifications, which the engine delivers on the thread that owns its window). The
// object has no lock of its own.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_download_manager.h"
#include "zkdata_ref.h"

namespace qorvin::core {

// One "file" element of the service's answer.
struct UpdateFileItem {
  int32_t kind = 0;           // bits: 1 package to run, 2 file to replace, 4 zip to unpack first
  std::string param;          // a package's parameters
  std::string path;           // relative to the install root, ANSI
  std::string url;
  std::string checksum;       // "chkd": 40 upper-case hexadecimal digits
  int32_t checksumKind = 0;   // "chkd"'s "t": 1 content id, 2 piece content id
  std::string source;         // after the download: the downloaded (or unpacked) file
  int32_t downloadState = 0;  // 0 not started, 2 downloading, 3 done
  double percent = 0.0;       // the download's last reported percent, while not done
};

struct UpdateCheckRequest {
  std::string url;
  std::string signatureUrl;   // where the answer's signature is served (document_signature.h)
  int32_t requestState = 0;   // 0 idle, 1 sent, 2 answered with files to update
  std::string response;       // the last answer (kept by the manual check)
  bool active = false;
  int32_t result = 0;         // the mode the last answer gave, 0 when nothing is to be updated
  // With a pinned document key: the answer, held while its signature is fetched.
  bool awaitingSignature = false;
  std::string heldAnswer;
};

// What the module update takes from its process; the core fills it once.
struct ModuleUpdateEnvironment {
  std::string installRoot;     // ANSI, with a trailing backslash
  std::string programFolder;   // folder of the running program, no trailing backslash
  std::string launchExePath;   // the program to start again after the update
  std::string launchExeParam;
  std::string fileVersion;     // Lumora.dll's file version text, "0.0.0.0" when it has none
  std::string productVersion;  // Lumora.dll's product version text, "0.0.0.0" when it has none
  std::string peerId;
  std::string updateHost;      // host[:port] of the update service
  std::string tempPath;        // the download engine's temporary folder, with a trailing backslash
  std::function<ZkDataRef()> newValue;  // a new, empty ZkData value
};

// The core, as the module update sees it.
class ModuleUpdateOwner {
 public:
  virtual void RaiseUpdateEvent(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) = 0;
  // The decoded answer as a script object, for "HallManualUpdateSvrResp"; VT_EMPTY when it
  // cannot be converted.
  virtual void AnswerToScript(const ZkDataRef& answer, VARIANT* result) = 0;

 protected:
  ~ModuleUpdateOwner() = default;
};

inline constexpr wchar_t kUpdateWindowTitle[] = L"{D17CCB7D-2BCE-42f5-9C47-83FCCC8596C4}";
inline constexpr UINT kUpdateWindowMessage = 2024;

class CModuleUpdate final : public FileDownloadEvent {
 public:
  explicit CModuleUpdate(ModuleUpdateEnvironment environment);
  ~CModuleUpdate();
  CModuleUpdate(const CModuleUpdate&) = delete;
  CModuleUpdate& operator=(const CModuleUpdate&) = delete;

  // The core's methods (none takes arguments). `owner` must outlive this object or be the
  // same for every call.
  void CheckAutoUpdate(ModuleUpdateOwner* owner);
  int32_t ContinueUpdateProc();  // 1 when the update window exists, 0 when it ran the update
  void GetLatestVersion(ModuleUpdateOwner* owner);
  void DownloadLatestVersion();
  void StopDownloadLatestVersion();
  void InstallLatestVersion();

  // Forgets `owner` if it is the current one (a core that goes away); the next call that
  // takes an owner sets a new one.
  void DetachOwner(ModuleUpdateOwner* owner) {
    if (owner_ == owner) owner_ = nullptr;
  }

  // SUBINIT: starts the update program for an update waiting for this start; true when it did.
  bool PendingUpdateAtStart();

  void OnDownloadEvent(FileDownloadInfo* info) override;

  // Read-only views for the core and tests.
  int32_t state() const { return state_; }
  int32_t mode() const { return mode_; }
  const std::vector<UpdateFileItem>& files() const { return files_; }
  const UpdateCheckRequest& autoCheck() const { return auto_; }
  const UpdateCheckRequest& manualCheck() const { return manual_; }
  std::string InstructionFilePath() const { return env_.tempPath + "Qorvinia.ini"; }
  const std::string& downloadFolder() const { return downloadFolder_; }
  const std::string& unpackFolder() const { return unpackFolder_; }

 private:
  enum class Parse { kNothing, kFiles, kRefused };
  Parse ParseAnswer(const std::string& body, bool collect, int32_t* result, ZkDataRef* decoded);
  bool ReadFileItem(const ZkDataRef& file, UpdateFileItem* item) const;
  bool Differs(const UpdateFileItem& item) const;

  void SendCheck(UpdateCheckRequest& check, int32_t which);
  // The common first step of a check's answer: the request is no longer pending; a failed
  // request returns to idle and raises `failed` with `failedValue`. True when a body arrived.
  bool TakeAnswer(UpdateCheckRequest& check, const FileDownloadInfo& info, const wchar_t* failed,
                  int32_t failedValue);
  // An answer (or its failure) arrived: with a pinned document key its signature is fetched
  // first, else it is handed on at once.
  void OnCheckAnswer(UpdateCheckRequest& check, const FileDownloadInfo& info);
  void OnCheckSignature(UpdateCheckRequest& check, const FileDownloadInfo& info);
  void HandAnswerOn(UpdateCheckRequest& check, const FileDownloadInfo& info);
  void OnAutoAnswer(const FileDownloadInfo& info);
  void OnManualAnswer(const FileDownloadInfo& info);
  void OnFileProgress(const FileDownloadInfo& info);
  void OnFileDone(const FileDownloadInfo& info);
  void CancelFileDownloads();
  void DownloadFiles(int32_t mode);
  void FailFiles();
  void UpdateRun();
  void WriteInstructionFile();
  void StartUpdateProgram();
  void Raise(const wchar_t* event, const VARIANT* param1 = nullptr, const VARIANT* param2 = nullptr);

  ModuleUpdateEnvironment env_;
  ModuleUpdateOwner* owner_ = nullptr;
  std::vector<UpdateFileItem> files_;
  int32_t mode_ = 0;
  int32_t restartFlag_ = 1;
  int32_t state_ = 0;
  UpdateCheckRequest auto_;
  UpdateCheckRequest manual_;
  std::string baseUrl_;
  int32_t downloadType_ = 0;
  std::string downloadFolder_;
  std::string unpackFolder_;
};

}  // namespace qorvin::core
