// Loading and calling the outside download library (see download_library.h).
#include "download_library.h"

#include <windows.h>

#include <cstring>
#include <limits>

namespace qorvin::fetchor {
namespace {

// A missing export makes GetProcAddress return null, so the resulting pointer is null; Load
// decides which nulls are fatal.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  // Through void(*)() so that the cast from FARPROC states its intent.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The library takes int lengths, so anything longer than INT_MAX is reported as INT_MAX.
int Length(const std::string& text) {
  return text.size() > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(text.size());
}

// memcpy reads fields at unaligned offsets without aliasing trouble; the caller must keep offset +
// sizeof(T) within the record.
template <typename T>
T ReadAt(const unsigned char* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof(T));
  return value;
}

}  // namespace

LibraryTaskInfo ParseTaskInfoRecord(const unsigned char* record, size_t size) {
  LibraryTaskInfo info;
  // Too short for the fixed fields, the last ending at 0x3C: reported as a failed task (12) with
  // no name.
  if (size < kTaskInfoNameOffset) {
    info.state = 12;
    info.fileNameFits = false;
    return info;
  }
  info.state = ReadAt<int32_t>(record, 0x00);
  info.fileSize = ReadAt<int32_t>(record, 0x1C);
  info.downloaded = ReadAt<int64_t>(record, 0x24);
  info.completedSize = ReadAt<int32_t>(record, 0x2C);
  const int32_t nameLength = ReadAt<int32_t>(record, 0x38);
  // The length comes from outside code: it must fit the room the record has.
  if (nameLength < 0 || static_cast<size_t>(nameLength) > size - kTaskInfoNameOffset) {
    info.fileNameFits = false;
    return info;
  }
  info.fileName.assign(reinterpret_cast<const char*>(record + kTaskInfoNameOffset),
                       static_cast<size_t>(nameLength));
  // A terminating zero counted in the length is not part of the name.
  const size_t zero = info.fileName.find('\0');
  // A length of 6 covering "a.zip\0" yields "a.zip".
  if (zero != std::string::npos) info.fileName.resize(zero);
  return info;
}

bool DownloadLibrary::Load(const std::wstring& folder) {
  // Unloading first means a repeated Load never leaves an earlier module or init behind.
  Unload();
  if (folder.empty()) return false;
  const std::wstring path = folder + L"\\download_interface.dll";
  // The altered search path makes the DLL's own folder the place its dependencies are looked for.
  module_.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module_) return false;
  HMODULE m = module_.get();
  init_ = Resolve<InitFn>(m, "init");
  uninit_ = Resolve<VoidFn>(m, "uninit");
  create_new_task_ = Resolve<CreateTaskFn>(m, "create_new_task");
  create_continued_task_ = Resolve<CreateTaskFn>(m, "create_continued_task");
  is_tempfile_exist_ = Resolve<TempFileFn>(m, "is_tempfile_exist");
  start_task_ = Resolve<TaskFn>(m, "start_task");
  stop_task_ = Resolve<TaskFn>(m, "stop_task");
  delete_task_ = Resolve<TaskFn>(m, "delete_task");
  query_task_info_ = Resolve<QueryFn>(m, "query_task_info");
  get_failure_detail_ = Resolve<VoidFn>(m, "get_failure_detail");
  set_speed_limit_ = Resolve<LimitFn>(m, "set_speed_limit");
  cancel_speed_limit_ = Resolve<VoidFn>(m, "cancel_speed_limit");
  set_upload_speed_limit_ = Resolve<UploadLimitFn>(m, "set_upload_speed_limit");
  const bool complete = init_ && uninit_ && create_new_task_ && delete_task_ && start_task_ &&
                        stop_task_ && query_task_info_ && get_failure_detail_ &&
                        set_speed_limit_ && create_continued_task_ && is_tempfile_exist_;
  // A failed init also frees the module; init_done_ stays false, so every later call returns early
  // and Unload skips uninit.
  if (!complete || init_(0) != 0) {
    module_.reset();
    return false;
  }
  init_done_ = true;
  return true;
}

void DownloadLibrary::Unload() {
  // uninit runs only after a successful init(0).
  if (init_done_ && uninit_) uninit_();
  init_done_ = false;
  module_.reset();
}

int DownloadLibrary::CreateTask(CreateTaskFn fn, const std::string& url,
                                const std::string& folder, const std::string& name,
                                uint32_t* taskId) {
  // Before init, -1 is returned and taskId is left untouched; afterwards it is zeroed so a failing
  // call leaves 0.
  if (!init_done_) return -1;
  *taskId = 0;
  // The two empty strings with zero lengths fill the second and third string slots of the entry
  // point.
  return fn(url.c_str(), Length(url), "", 0, "", 0, folder.c_str(), Length(folder), name.c_str(),
            Length(name), taskId);
}

int DownloadLibrary::CreateNewTask(const std::string& url, const std::string& folder,
                                   const std::string& name, uint32_t* taskId) {
  return CreateTask(create_new_task_, url, folder, name, taskId);
}

int DownloadLibrary::CreateContinuedTask(const std::string& url, const std::string& folder,
                                         const std::string& name, uint32_t* taskId) {
  return CreateTask(create_continued_task_, url, folder, name, taskId);
}

bool DownloadLibrary::IsTempFileExist(const std::string& fullPath) {
  return init_done_ && is_tempfile_exist_(fullPath.c_str(), Length(fullPath)) != 0;
}

int DownloadLibrary::StartTask(uint32_t taskId) { return init_done_ ? start_task_(taskId) : -1; }

void DownloadLibrary::StopTask(uint32_t taskId) {
  if (init_done_) stop_task_(taskId);
}

void DownloadLibrary::DeleteTask(uint32_t taskId) {
  if (init_done_) delete_task_(taskId);
}

bool DownloadLibrary::QueryTaskInfo(uint32_t taskId, LibraryTaskInfo* info) {
  if (!init_done_) return false;
  // Zero-filled, so whatever the library leaves unwritten reads as 0, including the name length.
  alignas(8) unsigned char record[kTaskInfoRecordSize] = {};
  query_task_info_(taskId, record);
  *info = ParseTaskInfoRecord(record, sizeof(record));
  return true;
}

void DownloadLibrary::ApplyDownloadLimit(unsigned long limit) {
  // Both calls are needed so a 0 can be cancelled rather than passed on; 500 becomes
  // set_speed_limit(500).
  if (!init_done_ || !set_speed_limit_ || !cancel_speed_limit_) return;
  if (limit == 0) {
    cancel_speed_limit_();
  } else {
    set_speed_limit_(static_cast<int>(limit));
  }
}

void DownloadLibrary::ApplyUploadLimit(unsigned long limit) {
  if (!init_done_ || !set_upload_speed_limit_) return;
  // 300 is passed as (300, 300); 0 as (-1, -1).
  const int value = limit == 0 ? -1 : static_cast<int>(limit);
  set_upload_speed_limit_(value, value);
}

}  // namespace qorvin::fetchor
