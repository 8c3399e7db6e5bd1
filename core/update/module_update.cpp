// The module update's flows; see module_update.h.
#include "module_update.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "confined_delete.h"
#include "confined_path.h"
#include "content_id.h"
#include "document_signature.h"
#include "install_seal.h"
#include "mini_unzip.h"
#include "text_convert.h"
#include "window_finder.h"
#include "unique_handle.h"

namespace qorvin::core {
namespace {

int32_t Decimal(const std::wstring& text) { return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)); }

std::wstring TextOf(const ZkDataRef& parent, const char* key) {
  return parent.HasKey(key) ? parent.Item(key).GetText() : std::wstring();
}

bool UpdateWindowExists() { return FindWindowByTitle(kUpdateWindowTitle) != nullptr; }

// Whether an update program holds its lock: a run that is still finishing (it restarts the game
// box before it deletes its backups and its journal).
bool UpdateProgramRunning() {
  return static_cast<bool>(unique_handle(OpenMutexW(SYNCHRONIZE, FALSE, L"nimbra_lumora_update_mutex")));
}

VARIANT Int(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

void CreateFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) return;
  }
}

}  // namespace

CModuleUpdate::CModuleUpdate(ModuleUpdateEnvironment environment) : env_(std::move(environment)) {
  downloadFolder_ = env_.tempPath + "Qorvinia_Update\\Download\\";
  unpackFolder_ = env_.tempPath + "Qorvinia_Update\\Unpack\\";
  // The tick count follows "cpid=1" directly: the service reads it as part of that value.
  const std::string common = "http://" + env_.updateHost + "/check_hall_update.fcg?ver=" + env_.productVersion +
                             "&pid=" + env_.peerId + "&cpid=1" + std::to_string(GetTickCount());
  auto_.url = common + "&type=0";
  manual_.url = common + "&type=1";
  auto_.signatureUrl = trust::SignatureUrl(auto_.url);
  manual_.signatureUrl = trust::SignatureUrl(manual_.url);
}

CModuleUpdate::~CModuleUpdate() = default;

void CModuleUpdate::Raise(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) {
  if (owner_) owner_->RaiseUpdateEvent(event, param1, param2);
}

void CModuleUpdate::SendCheck(UpdateCheckRequest& check, int32_t which) {
  FileDownloadSetting setting;
  setting.url = check.url;
  setting.type = fetchor::kPlainHttpDownload;
  setting.reserved1 = 1;
  setting.reserved2 = which;
  CFileDownloadManager::DownloadFile(this, &setting);
}

// ---- the service's answer ----------------------------------------------------------------

bool CModuleUpdate::ReadFileItem(const ZkDataRef& file, UpdateFileItem* item) const {
  item->kind = Decimal(TextOf(file, "type"));
  item->param = ToAnsi(TextOf(file, "param"));
  const std::wstring path = TextOf(file, "path");
  // A path that would leave the install root refuses the whole answer.
  if (!IsConfinedRelativePath(path)) return false;
  item->path = ToAnsi(path);
  if (FromAnsi(item->path) != path) return false;  // not representable in the thread's ANSI code page
  std::string url = ToAnsi(TextOf(file, "url"));
  if (url.compare(0, 7, "http://") != 0) url = baseUrl_ + url;
  item->url = url;
  item->checksum = ToAnsi(TextOf(file, "chkd"));
  item->checksumKind = file.HasKey("chkd@") ? Decimal(TextOf(file.Item("chkd@"), "t")) : 0;
  return true;
}

bool CModuleUpdate::Differs(const UpdateFileItem& item) const {
  if (item.checksumKind != kContentIdWhole && item.checksumKind != kContentIdPieces) return false;
  return item.checksum != FileContentIdHex(FromAnsi(env_.installRoot + item.path), item.checksumKind);
}

CModuleUpdate::Parse CModuleUpdate::ParseAnswer(const std::string& body, bool collect, int32_t* result,
                                                ZkDataRef* decoded) {
  *result = 0;
  ZkDataRef root = env_.newValue ? env_.newValue() : ZkDataRef();
  if (root.empty() || FAILED(root.SetFormat(ZKDATA_FORMAT_XML)) || FAILED(root.SetFlag(ZKDATA_XML_ELEMENTS, true)) ||
      root.Decode(body.data(), body.size()) != 0) {
    return Parse::kNothing;
  }
  if (decoded) *decoded = root;
  if (!root.HasKey("update_info")) return Parse::kNothing;
  const ZkDataRef info = root.Item("update_info");
  const int32_t mode = Decimal(TextOf(info, "mode"));
  if (mode == 0) return Parse::kNothing;
  restartFlag_ = Decimal(TextOf(info, "reboot"));
  baseUrl_ = ToAnsi(TextOf(info, "baseurl"));
  downloadType_ = Decimal(TextOf(info, "dltype"));
  if (downloadType_ < 0 || downloadType_ > 2) downloadType_ = 0;
  if (collect) files_.clear();

  std::vector<ZkDataRef> elements;
  if (info.HasKey("filelist")) {
    const ZkDataRef list = info.Item("filelist");
    if (list.Type() == ZKDATA_MAP && list.HasKey("file")) {
      elements.push_back(list.Item("file"));
    } else if (list.Type() == ZKDATA_LIST) {
      for (ULONG i = 0; i < list.Size(); ++i) {
        const ZkDataRef entry = list.Item(i);
        if (entry.HasKey("file")) elements.push_back(entry.Item("file"));
      }
    }
  }
  bool differs = false;
  std::vector<UpdateFileItem> found;
  for (const ZkDataRef& element : elements) {
    UpdateFileItem item;
    if (!ReadFileItem(element, &item)) {
      if (collect) files_.clear();
      return Parse::kRefused;
    }
    if (!Differs(item)) continue;
    differs = true;
    if (!collect) break;
    found.push_back(std::move(item));
  }
  if (collect) files_ = std::move(found);
  if (!differs) return Parse::kNothing;
  *result = mode;
  return Parse::kFiles;
}

// ---- automatic flow ----------------------------------------------------------------------

void CModuleUpdate::CheckAutoUpdate(ModuleUpdateOwner* owner) {
  if (!owner_) owner_ = owner;
  if (state_ != 0 && state_ != -1) return;
  SendCheck(auto_, 0);
  state_ = 1;
  auto_.requestState = 1;
}

bool CModuleUpdate::TakeAnswer(UpdateCheckRequest& check, const FileDownloadInfo& info, const wchar_t* failed,
                               int32_t failedValue) {
  check.requestState = 0;
  if (info.status != 6) return true;
  state_ = 0;
  check.result = 0;
  VARIANT value = Int(failedValue);
  Raise(failed, &value);
  return false;
}

// The update check's answer names the files to install and their content ids: with a pinned
// document key it is believed only with a valid signature served beside it. A missing or wrong
// signature ends the check as a failed one.
void CModuleUpdate::OnCheckAnswer(UpdateCheckRequest& check, const FileDownloadInfo& info) {
  if (info.status != 2 || trust::PinnedDocumentKey().empty()) {
    HandAnswerOn(check, info);
    return;
  }
  check.heldAnswer = info.result;
  check.awaitingSignature = true;
  FileDownloadSetting setting;
  setting.url = check.signatureUrl;
  setting.type = fetchor::kPlainHttpDownload;
  setting.reserved1 = 1;
  setting.reserved2 = &check == &manual_ ? 1 : 0;
  CFileDownloadManager::DownloadFile(this, &setting);
}

void CModuleUpdate::OnCheckSignature(UpdateCheckRequest& check, const FileDownloadInfo& info) {
  check.awaitingSignature = false;
  FileDownloadInfo answer = info;
  answer.url = check.url;
  if (info.status == 2 && trust::DocumentSignatureValid(check.heldAnswer, info.result, trust::PinnedDocumentKey())) {
    answer.result = check.heldAnswer;
  } else {
    answer.status = 6;
    answer.result.clear();
  }
  check.heldAnswer.clear();
  HandAnswerOn(check, answer);
}

void CModuleUpdate::HandAnswerOn(UpdateCheckRequest& check, const FileDownloadInfo& info) {
  if (&check == &auto_) {
    OnAutoAnswer(info);
  } else {
    OnManualAnswer(info);
  }
}

void CModuleUpdate::OnAutoAnswer(const FileDownloadInfo& info) {
  if (!TakeAnswer(auto_, info, L"HallAutoUpdateFailed", 1)) return;
  int32_t result = 0;
  const Parse parsed = ParseAnswer(info.result, true, &result, nullptr);
  auto_.result = result;
  if (parsed == Parse::kRefused) {  // an answer that names files outside the install
    state_ = 0;
    VARIANT one = Int(1);
    Raise(L"HallAutoUpdateFailed", &one);
    return;
  }
  VARIANT value = Int(result);
  Raise(L"HallAutoUpdateSvrResp", &value);
  if (result == 0) {
    state_ = 0;
    return;
  }
  auto_.requestState = 2;
  auto_.active = true;
  if (result != 2) Raise(L"HallAutoUpdateDownloadBegin");
  mode_ = result;
  DownloadFiles(result);
}

int32_t CModuleUpdate::ContinueUpdateProc() {
  if (UpdateWindowExists()) return 1;
  UpdateRun();
  return 0;
}

void CModuleUpdate::UpdateRun() {
  state_ = 5;
  WriteInstructionFile();
  StartUpdateProgram();
  Raise(L"HallAutoUpdateExecBegin");
}

// ---- manual flow -------------------------------------------------------------------------

void CModuleUpdate::GetLatestVersion(ModuleUpdateOwner* owner) {
  if (!owner_) owner_ = owner;
  CancelFileDownloads();
  // A check still running under the same URL would swallow the new request.
  if (manual_.requestState == 1) {
    manual_.requestState = -1;
    CFileDownloadManager::CancelDownloadFile(manual_.url.c_str());
    if (manual_.awaitingSignature) {
      CFileDownloadManager::CancelDownloadFile(manual_.signatureUrl.c_str());
    }
  }
  manual_.awaitingSignature = false;
  manual_.heldAnswer.clear();
  SendCheck(manual_, 1);
  manual_.requestState = 1;
  manual_.active = true;
}

void CModuleUpdate::OnManualAnswer(const FileDownloadInfo& info) {
  if (!TakeAnswer(manual_, info, L"HallManualUpdateFailed", 0)) return;
  manual_.response = info.result;
  int32_t result = 0;
  ZkDataRef decoded;
  const Parse parsed = ParseAnswer(info.result, false, &result, &decoded);
  manual_.result = result;
  if (parsed == Parse::kRefused) {
    state_ = 0;
    VARIANT zero = Int(0);
    Raise(L"HallManualUpdateFailed", &zero);
    return;
  }
  if (result < 1) {
    state_ = 0;
  } else {
    manual_.requestState = 2;
  }
  VARIANT value = Int(result);
  VARIANT answer;
  VariantInit(&answer);
  if (owner_ && !decoded.empty()) owner_->AnswerToScript(decoded, &answer);
  Raise(L"HallManualUpdateSvrResp", &value, &answer);
  VariantClear(&answer);
}

void CModuleUpdate::DownloadLatestVersion() {
  if (!manual_.active || manual_.requestState != 2) return;
  CancelFileDownloads();
  if (auto_.active && mode_ != 0) {
    auto_.active = false;
    auto_.requestState = 0;
  }
  int32_t result = 0;
  if (ParseAnswer(manual_.response, true, &result, nullptr) == Parse::kRefused) return;
  manual_.result = result;
  mode_ = result;
  state_ = 3;
  Raise(L"HallManualUpdateDownloadBegin");
  auto_.active = false;
  DownloadFiles(result);
}

void CModuleUpdate::StopDownloadLatestVersion() {
  if (manual_.active && manual_.requestState == 2) {
    CancelFileDownloads();
    manual_.active = false;
  }
  if (auto_.active) {
    CancelFileDownloads();
    auto_.active = false;
  }
  state_ = 0;
}

void CModuleUpdate::InstallLatestVersion() {
  if (!manual_.active) return;
  // Only a complete, checked set of files may be handed to the update program: it would put
  // missing or partial files over working ones. An install asked for too early is refused
  // and said through the flow's failure event, with the reason as its second value; the
  // downloads go on and the skin may ask again once the files are ready.
  bool complete = !files_.empty();
  for (const UpdateFileItem& file : files_) complete = complete && file.downloadState == 3;
  if (!complete) {
    VARIANT zero = Int(0);
    VARIANT why;
    VariantInit(&why);
    why.vt = VT_BSTR;
    why.bstrVal = SysAllocString(L"The update is not completely downloaded yet; nothing was installed.");
    Raise(L"HallManualUpdateFailed", &zero, why.bstrVal ? &why : nullptr);
    VariantClear(&why);
    return;
  }
  state_ = 5;
  WriteInstructionFile();
  StartUpdateProgram();
}

// ---- file downloads ----------------------------------------------------------------------

void CModuleUpdate::CancelFileDownloads() {
  for (const UpdateFileItem& file : files_) CFileDownloadManager::CancelDownloadFile(file.url.c_str());
  files_.clear();
}

void CModuleUpdate::DownloadFiles(int32_t mode) {
  const std::wstring updateFolder = FromAnsi(env_.tempPath + "Qorvinia_Update");
  DeleteFolderInside(FromAnsi(downloadFolder_), updateFolder);
  DeleteFolderInside(FromAnsi(unpackFolder_), updateFolder);
  for (UpdateFileItem& file : files_) {
    FileDownloadSetting setting;
    setting.url = file.url;
    setting.type = downloadType_;
    setting.reserved1 = 1;
    setting.reserved2 = mode == 1 ? 1 : 0;
    setting.savePath = downloadFolder_ + file.path;
    file.downloadState = 2;
    CFileDownloadManager::DownloadFile(this, &setting);
    if (state_ == 1) state_ = 3;
  }
}

void CModuleUpdate::FailFiles() {
  CancelFileDownloads();
  const bool automatic = auto_.active;
  auto_.active = false;
  manual_.active = false;
  auto_.requestState = 0;
  manual_.requestState = 0;
  state_ = 0;
  mode_ = 0;
  if (automatic) {
    VARIANT one = Int(1);
    Raise(L"HallAutoUpdateFailed", &one);
  } else {
    VARIANT zero = Int(0);
    Raise(L"HallManualUpdateFailed", &zero);
  }
}

// The overall percent counts every file that is still downloading at its last reported
// percent, not only the one this notification is about: the engine runs several downloads at
// once, and an overall figure made from one of them at a time would jump back and forth.
void CModuleUpdate::OnFileProgress(const FileDownloadInfo& info) {
  if (!manual_.active || mode_ == 0 || files_.empty()) return;
  for (UpdateFileItem& file : files_) {
    if (file.downloadState != 3 && file.url == info.url) {
      double current = 0.0;
      if (info.fileSize > 0) current = static_cast<double>(info.completedSize) * 100.0 / info.fileSize;
      file.percent = current > 100.0 ? 100.0 : current;
      break;
    }
  }
  double sum = 0.0;
  for (const UpdateFileItem& file : files_) sum += file.downloadState == 3 ? 100.0 : file.percent;
  double percent = sum / static_cast<double>(files_.size());
  if (percent > 100.0) percent = 100.0;
  if (mode_ == 2) return;
  VARIANT p1;
  VariantInit(&p1);
  p1.vt = VT_R8;
  p1.dblVal = percent;
  VARIANT p2;
  VariantInit(&p2);
  p2.vt = VT_R4;
  p2.fltVal = info.speed;
  Raise(auto_.active ? L"HallAutoUpdateDownloadStatus" : L"HallManualUpdateDownloadStatus", &p1, &p2);
}

void CModuleUpdate::OnFileDone(const FileDownloadInfo& info) {
  UpdateFileItem* file = nullptr;
  for (UpdateFileItem& candidate : files_) {
    if (candidate.downloadState != 3 && candidate.url == info.url) {
      file = &candidate;
      break;
    }
  }
  if (!file) return;
  const std::wstring downloaded = FromAnsi(info.result);
  if (file->kind & 4) {
    file->source = unpackFolder_ + file->path;
    const std::wstring source = FromAnsi(file->source);
    const std::wstring folder = source.substr(0, source.find_last_of(L'\\'));
    CreateFolders(folder);
    // The archive's entries are confined to the folder by the unpacker; what counts is that
    // the file the content id describes comes out of it intact.
    (void)mini_unzip_dll(downloaded.c_str(), folder.c_str());
  } else {
    file->source = info.result;
  }
  // The content id describes the installed file: the downloaded one, or the one unpacked.
  const std::wstring source = FromAnsi(file->source);
  if (!FileMatchesContentId(source, file->checksumKind, file->checksum)) {
    DeleteFileW(source.c_str());
    if (file->kind & 4) DeleteFileW(downloaded.c_str());
    FailFiles();
    return;
  }
  file->downloadState = 3;
  for (const UpdateFileItem& each : files_) {
    if (each.downloadState != 3) return;
  }
  if (mode_ == 0) return;
  if (auto_.active) {
    if (mode_ == 2) {
      state_ = 4;
      WriteInstructionFile();
    } else {
      state_ = 5;
      if (HWND window = FindWindowByTitle(kUpdateWindowTitle)) {
        PostMessageW(window, kUpdateWindowMessage, 0, 0);
      } else {
        UpdateRun();
      }
    }
  } else if (manual_.active) {
    state_ = 4;
    Raise(L"HallManualUpdateFileReady");
  }
}

void CModuleUpdate::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info) return;
  for (UpdateCheckRequest* check : {&auto_, &manual_}) {
    if (info->url == check->url) {
      if (check->requestState == 1 && !check->awaitingSignature && info->status != 1) OnCheckAnswer(*check, *info);
      return;
    }
    if (info->url == check->signatureUrl) {
      if (check->requestState == 1 && check->awaitingSignature && info->status != 1) OnCheckSignature(*check, *info);
      return;
    }
  }
  if (info->status == 1) {
    OnFileProgress(*info);
  } else if (info->status == 2 && state_ == 3) {
    OnFileDone(*info);
  } else if (info->status == 6 && state_ == 3) {
    // A file that could not be downloaded ends the update as a refused one would: left
    // waiting, the update would neither finish nor tell the skin why not.
    for (const UpdateFileItem& file : files_) {
      if (file.downloadState != 3 && file.url == info->url) {
        FailFiles();
        return;
      }
    }
  }
}

// ---- the instruction file and the update program -----------------------------------------

void CModuleUpdate::WriteInstructionFile() {
  const std::string ini = InstructionFilePath();
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(ini.c_str());
  auto put = [&](const char* section, const std::string& key, const std::string& value) {
    WritePrivateProfileStringA(section, key.c_str(), value.c_str(), ini.c_str());
  };
  put("BasicInfo", "DestPath", env_.installRoot);
  put("BasicInfo", "TempPath", env_.tempPath);
  put("BasicInfo", "DownloadPath", downloadFolder_);
  put("BasicInfo", "UnpackPath", unpackFolder_);
  put("BasicInfo", "Flag", std::to_string(restartFlag_));
  put("BasicInfo", "Mode", std::to_string(mode_));
  put("BasicInfo", "Valid", "1");
  put("BasicInfo", "CurVer", env_.fileVersion);
  put("BasicInfo", "LaunchExePath", env_.launchExePath);
  put("BasicInfo", "LaunchExeParam", env_.launchExeParam);
  int packages = 0;
  int replacements = 0;
  for (const UpdateFileItem& file : files_) {
    const bool package = (file.kind & 1) != 0;
    if (!package && !(file.kind & 2)) continue;
    const char* section = package ? "PackInstall" : "FileReplace";
    const std::string prefix = "file_" + std::to_string(package ? packages++ : replacements++) + ".";
    put(section, prefix + "src", file.source);
    put(section, prefix + "dst", env_.installRoot + file.path);
    if (package) put(section, prefix + "param", file.param);
    // Checked again by the update program right before use.
    put(section, prefix + "chkd", file.checksum);
    put(section, prefix + "chkt", std::to_string(file.checksumKind));
  }
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
  // The update program believes only instructions that this install sealed.
  trust::SealInstructionFile(FromAnsi(ini));
}

void CModuleUpdate::StartUpdateProgram() {
  state_ = 6;
  const std::string program = env_.programFolder + "\\LumoraUpdate.exe";
  char parameters[1200];
  snprintf(parameters, sizeof(parameters), "%d %d \"%s\"", 16, static_cast<int>(GetCurrentProcessId()),
           InstructionFilePath().c_str());
  ShellExecuteA(nullptr, "open", program.c_str(), parameters, "", SW_HIDE);
}

bool CModuleUpdate::PendingUpdateAtStart() {
  const std::string ini = InstructionFilePath();
  const std::string journal = ini + ".journal";
  // Instructions this install did not seal were put there by someone else: they are deleted
  // with their journal, and nothing they name is ever run. A running update program's files
  // are its own.
  if (GetFileAttributesA(ini.c_str()) != INVALID_FILE_ATTRIBUTES && !UpdateProgramRunning() &&
      !trust::InstructionFileSealed(FromAnsi(ini))) {
    SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(ini.c_str());
    DeleteFileA(journal.c_str());
    return false;
  }
  // A journal belongs to the instructions beside it; alone it is not one this install wrote.
  if (GetFileAttributesA(ini.c_str()) == INVALID_FILE_ATTRIBUTES && !UpdateProgramRunning()) {
    DeleteFileA(journal.c_str());
    return false;
  }
  // A run of the update program that died halfway leaves its journal, and the installed files
  // may be a mix of old and new ones. The update program finishes or undoes that run; it is
  // started for it once, so that a journal it cannot act on never keeps the game box from
  // starting. The journal of a run that is still going (it started this game box) is its own.
  if (GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES && !UpdateWindowExists() &&
      !UpdateProgramRunning()) {
    char tried[8] = {};
    GetPrivateProfileStringA("BasicInfo", "Recovering", "", tried, sizeof(tried), ini.c_str());
    if (std::string(tried) != "1") {
      WritePrivateProfileStringA("BasicInfo", "Recovering", "1", ini.c_str());
      WritePrivateProfileStringA("BasicInfo", "Flag", "1", ini.c_str());  // the user was starting it
      trust::SealInstructionFile(FromAnsi(ini));
      StartUpdateProgram();
      return true;
    }
  }
  const int mode = static_cast<int>(GetPrivateProfileIntA("BasicInfo", "Mode", 0, ini.c_str()));
  const int valid = static_cast<int>(GetPrivateProfileIntA("BasicInfo", "Valid", 0, ini.c_str()));
  if (mode != 2 || valid != 1) return false;
  char current[64] = {};
  GetPrivateProfileStringA("BasicInfo", "CurVer", "0", current, sizeof(current), ini.c_str());
  if (env_.fileVersion != current) return false;
  if (UpdateWindowExists()) return false;
  WritePrivateProfileStringA("BasicInfo", "Valid", "0", ini.c_str());
  trust::SealInstructionFile(FromAnsi(ini));
  StartUpdateProgram();
  return true;
}

}  // namespace qorvin::core
