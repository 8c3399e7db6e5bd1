// The outside download library, loaded at run time from its folder: its thirteen entry points,
// the task-information record it fills, and the speed limits handed to it. The engine relies
// only on the results listed with each call; every string goes with its length in bytes.
#pragma once

#include <cstdint>
#include <string>

#include "unique_handle.h"

namespace qorvin::fetchor {

// What query_task_info reports, read from the record at its fixed offsets.
struct LibraryTaskInfo {
  int32_t state = 0;          // 11 finished, 12 failed, anything else running
  int32_t fileSize = 0;       // offset 0x1C
  int64_t downloaded = 0;     // offset 0x24
  int32_t completedSize = 0;  // offset 0x2C
  std::string fileName;       // length at 0x38, bytes at 0x40 (ANSI)
  bool fileNameFits = true;   // false when the stated length overruns the record
};

// The record handed to query_task_info: the fields above, then room for the file name.
constexpr size_t kTaskInfoNameOffset = 0x40;
constexpr size_t kTaskInfoNameRoom = 1024;
constexpr size_t kTaskInfoRecordSize = kTaskInfoNameOffset + kTaskInfoNameRoom;

// Reads a record as the library filled it.
LibraryTaskInfo ParseTaskInfoRecord(const unsigned char* record, size_t size);

class DownloadLibrary {
 public:
  DownloadLibrary() = default;
  ~DownloadLibrary() { Unload(); }
  DownloadLibrary(const DownloadLibrary&) = delete;
  DownloadLibrary& operator=(const DownloadLibrary&) = delete;

  bool loaded() const { return init_done_; }

  // Loads folder + "\download_interface.dll", resolves the entry points (all but the three
  // speed-limit ones are required) and calls init(0). False leaves nothing loaded.
  [[nodiscard]] bool Load(const std::wstring& folder);
  // uninit, then FreeLibrary.
  void Unload();

  // The library's own results (see the entry-point table).
  int CreateNewTask(const std::string& url, const std::string& folder, const std::string& name,
                    uint32_t* taskId);
  int CreateContinuedTask(const std::string& url, const std::string& folder,
                          const std::string& name, uint32_t* taskId);
  bool IsTempFileExist(const std::string& fullPath);
  int StartTask(uint32_t taskId);
  void StopTask(uint32_t taskId);
  void DeleteTask(uint32_t taskId);
  bool QueryTaskInfo(uint32_t taskId, LibraryTaskInfo* info);

  // The speed limits as the facade hands them on: download 0 cancels the limit (only when the
  // library offers both calls); upload 0 is passed as -1.
  void ApplyDownloadLimit(unsigned long limit);
  void ApplyUploadLimit(unsigned long limit);

 private:
  using InitFn = int(__cdecl*)(int);
  using VoidFn = int(__cdecl*)();
  using CreateTaskFn = int(__cdecl*)(const char*, int, const char*, int, const char*, int,
                                     const char*, int, const char*, int, uint32_t*);
  using TempFileFn = int(__cdecl*)(const char*, int);
  using TaskFn = int(__cdecl*)(uint32_t);
  using QueryFn = int(__cdecl*)(uint32_t, void*);
  using LimitFn = int(__cdecl*)(int);
  using UploadLimitFn = int(__cdecl*)(int, int);

  int CreateTask(CreateTaskFn fn, const std::string& url, const std::string& folder,
                 const std::string& name, uint32_t* taskId);

  unique_hmodule module_;
  bool init_done_ = false;
  InitFn init_ = nullptr;
  VoidFn uninit_ = nullptr;
  CreateTaskFn create_new_task_ = nullptr;
  CreateTaskFn create_continued_task_ = nullptr;
  TempFileFn is_tempfile_exist_ = nullptr;
  TaskFn start_task_ = nullptr;
  TaskFn stop_task_ = nullptr;
  TaskFn delete_task_ = nullptr;
  QueryFn query_task_info_ = nullptr;
  VoidFn get_failure_detail_ = nullptr;
  LimitFn set_speed_limit_ = nullptr;
  VoidFn cancel_speed_limit_ = nullptr;
  UploadLimitFn set_upload_speed_limit_ = nullptr;
};

}  // namespace qorvin::fetchor
