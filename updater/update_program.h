// LumoraUpdate.exe's logic: the two stages of applying an update that the game box core has
// downloaded and described in its instruction file.
//
// Stage 16 (started by the game box): waits up to 3 s for the game box to end and then ends it,
// copies this program into the download engine's temporary folder and starts the copy as stage
// 21. Stage 21: waits for stage 16 in the same way. The process id of the command line is
// followed only when its process runs the install's own program (Program\Qorvin.exe for stage
// 16, Program\LumoraUpdate.exe for stage 21) and began before this one: an id whose process has
// ended may already name another, which is neither waited for nor ended. Stage 21 then undoes or finishes an earlier run that was interrupted, runs
// the update packages, replaces the files all or nothing, and only when all of that worked clears
// the instruction file and deletes the unpack folder. On any failure every original stays (or
// comes back), the instruction file is kept for another try, and the old game box is started
// again when the instruction file asks for a restart. The named mutex
// "nimbra_lumora_update_mutex" keeps two updates from running at once.
#pragma once

#include <string>
#include <vector>

namespace qorvin::update {

// How the program talks to the user: both messages go through here (MessageBoxW, no owner, OK
// button, unless a caller puts something else in).
using MessageFunction = void (*)(const wchar_t* text, const wchar_t* caption);

inline constexpr wchar_t kCaption[] = L"Corvane游戏大厅";
inline constexpr wchar_t kMissingInstructionsText[] =
    L"很抱歉，自动升级过程出现错误，请重试或到官方网站下载最新安装包！";
inline constexpr wchar_t kAlreadyRunningText[] = L"很抱歉，自动升级过程出现错误，请重试！";
inline constexpr wchar_t kMutexName[] = L"nimbra_lumora_update_mutex";

// `args` as CommandLineToArgvW gives them (program name first). Always returns 0.
int RunUpdateProgram(const std::vector<std::wstring>& args, MessageFunction showMessage);

// The download engine's temporary folder: the roaming application-data folder + "\Nimbra\".
std::wstring DownloadTempFolder();

// The journal of the run that the instruction file describes.
std::wstring JournalPathFor(const std::wstring& iniPath);

}  // namespace qorvin::update
