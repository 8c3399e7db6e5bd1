// A scripted download library for the engine's tests: it offers the thirteen entry points,
// records every call in order, and lets the test decide results and task states through the
// fake_* exports. The test loads it by the same path as the engine, so both share its state
// and it stays loaded (with its log) while the engine loads and unloads it.
// Built twice: as a complete library, and with FAKE_INCOMPLETE without get_failure_detail.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// One scripted task; its state starts at 1, and fake_set_state overwrites the state, size and
// progress fields that query_task_info copies into the caller's record.
struct FakeTask {
  std::string url, folder, name;
  int32_t state = 1;
  int32_t fileSize = 0;
  int64_t downloaded = 0;
  int32_t completed = 0;
  std::string reportedName;  // the name put into the record
  // A non-negative value is written as the record's name length in place of reportedName.size(),
  // so a test can report a length that disagrees with the bytes copied, which are at most 1024.
  int32_t reportedNameLength = -1;  // -1: the name's own length
};

// Every export and every fake_* control call takes this lock, so engine calls and test calls never
// interleave on the shared maps and the log.
std::mutex g_lock;
std::string g_log;
std::map<uint32_t, FakeTask> g_tasks;
// Task ids start at 1 and are not reused until fake_reset, so the first task a test creates is id
// 1, which the expected logs depend on.
uint32_t g_next = 1;
// A call with no entry here gets the fallback passed to Result, which is 0 for every caller.
std::map<std::string, int> g_results;  // "init", "create_new_task", "start_task", ...
// Used as a set: is_tempfile_exist checks only whether the key is present.
std::map<std::string, int> g_tempfiles;  // target path -> 1

int Result(const char* call, int fallback) {
  auto it = g_results.find(call);
  return it == g_results.end() ? fallback : it->second;
}

void Log(const std::string& entry) { g_log += entry + ";"; }

// A null pointer or a non-positive length gives "", so absent arguments appear as empty fields in
// the log.
std::string Text(const char* p, int n) { return p && n > 0 ? std::string(p, n) : std::string(); }

// The call is logged before its result is decided, so refused creations still appear in the log.
// For create_new_task, any nonzero result returns without a task or id; for create_continued_task,
// only a negative one does, and a positive result creates the task and is returned unchanged.
// Example: after fake_set_result("create_continued_task", -1), *id and g_next are left untouched.
int Create(const char* what, const char* url, int urlLength, const char* folder,
           int folderLength, const char* name, int nameLength, uint32_t* id) {
  std::lock_guard<std::mutex> hold(g_lock);
  FakeTask task;
  task.url = Text(url, urlLength);
  task.folder = Text(folder, folderLength);
  task.name = Text(name, nameLength);
  task.reportedName = task.name;
  Log(std::string(what) + "(" + task.url + "|" + task.folder + "|" + task.name + ")");
  const int result = Result(what, 0);
  if (result < 0 || (result != 0 && std::strcmp(what, "create_new_task") == 0)) return result;
  *id = g_next++;
  g_tasks[*id] = task;
  return result;
}

}  // namespace

extern "C" {

int __cdecl init(int value) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("init(" + std::to_string(value) + ")");
  return Result("init", 0);
}

int __cdecl uninit() {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("uninit()");
  return 0;
}

// The two unnamed pointer/length pairs are accepted but play no part in the task or the log.
int __cdecl create_new_task(const char* url, int urlLength, const char*, int, const char*, int,
                            const char* folder, int folderLength, const char* name,
                            int nameLength, uint32_t* id) {
  return Create("create_new_task", url, urlLength, folder, folderLength, name, nameLength, id);
}

int __cdecl create_continued_task(const char* url, int urlLength, const char*, int, const char*,
                                  int, const char* folder, int folderLength, const char* name,
                                  int nameLength, uint32_t* id) {
  return Create("create_continued_task", url, urlLength, folder, folderLength, name, nameLength,
                id);
}

int __cdecl is_tempfile_exist(const char* path, int length) {
  std::lock_guard<std::mutex> hold(g_lock);
  const std::string target = Text(path, length);
  Log("is_tempfile_exist(" + target + ")");
  return g_tempfiles.count(target) ? 1 : 0;
}

int __cdecl start_task(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("start_task(" + std::to_string(id) + ")");
  return Result("start_task", 0);
}

int __cdecl stop_task(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("stop_task(" + std::to_string(id) + ")");
  return 0;
}

int __cdecl delete_task(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("delete_task(" + std::to_string(id) + ")");
  // After the erase, query_task_info for this id returns -1 and fake_live_tasks drops by one.
  g_tasks.erase(id);
  return 0;
}

// Writes fields at fixed offsets into the caller's buffer, so up to 0x40 + 1024 bytes may be
// written; the name is copied without a terminator.
int __cdecl query_task_info(uint32_t id, void* info) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto* record = static_cast<unsigned char*>(info);
  auto it = g_tasks.find(id);
  if (it == g_tasks.end()) return -1;
  const FakeTask& task = it->second;
  std::memcpy(record + 0x00, &task.state, 4);
  std::memcpy(record + 0x1C, &task.fileSize, 4);
  std::memcpy(record + 0x24, &task.downloaded, 8);
  std::memcpy(record + 0x2C, &task.completed, 4);
  const int32_t length = task.reportedNameLength >= 0
                             ? task.reportedNameLength
                             : static_cast<int32_t>(task.reportedName.size());
  std::memcpy(record + 0x38, &length, 4);
  std::memcpy(record + 0x40, task.reportedName.data(),
              task.reportedName.size() < 1024 ? task.reportedName.size() : 1024);
  return 0;
}

#if !defined(FAKE_INCOMPLETE)
// Only the presence of this export matters; the FAKE_INCOMPLETE build leaves it out.
int __cdecl get_failure_detail() { return 0; }
#endif

int __cdecl set_speed_limit(int limit) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("set_speed_limit(" + std::to_string(limit) + ")");
  return 0;
}

int __cdecl cancel_speed_limit() {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("cancel_speed_limit()");
  return 0;
}

int __cdecl set_upload_speed_limit(int a, int b) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("set_upload_speed_limit(" + std::to_string(a) + "," + std::to_string(b) + ")");
  return 0;
}

// ---- Control of the test -------------------------------------------------------------------

void __cdecl fake_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.clear();
  g_tasks.clear();
  g_results.clear();
  g_tempfiles.clear();
  g_next = 1;
}

// Copies the call log ("call(args);call(args);...") and clears it.
int __cdecl fake_take_log(char* buffer, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  // At most size - 1 bytes are copied so the terminator fits: size 5 with a 10-character log
  // copies 4, and the clear below discards the rest as well.
  const int n = static_cast<int>(g_log.size() < static_cast<size_t>(size - 1) ? g_log.size()
                                                                              : size - 1);
  std::memcpy(buffer, g_log.data(), n);
  buffer[n] = '\0';
  g_log.clear();
  return n;
}

void __cdecl fake_set_result(const char* call, int result) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The key is the bare call name that Create, init and start_task look up through Result.
  g_results[call] = result;
}

void __cdecl fake_set_tempfile(const char* target) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The text must equal, byte for byte, the path the engine later passes to is_tempfile_exist.
  g_tempfiles[target] = 1;
}

// Sets the state of the live task created for `url`; false when there is none.
int __cdecl fake_set_state(const char* url, int state, int fileSize, int completed,
                           const char* reportedName, int reportedNameLength) {
  std::lock_guard<std::mutex> hold(g_lock);
  // std::map iterates in id order, so the lowest-id live task with this URL is the one changed;
  // downloaded is set to the same value as completed.
  for (auto& entry : g_tasks) {
    FakeTask& task = entry.second;
    if (task.url != url) continue;
    task.state = state;
    task.fileSize = fileSize;
    task.completed = completed;
    task.downloaded = completed;
    // A null name keeps the previous one, but the length is always replaced, and -1 returns to the
    // name's own length.
    if (reportedName) task.reportedName = reportedName;
    task.reportedNameLength = reportedNameLength;
    return 1;
  }
  return 0;
}

int __cdecl fake_live_tasks() {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<int>(g_tasks.size());
}

}  // extern "C"
