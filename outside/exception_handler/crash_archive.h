// Packing a crash report: the minidump file and a short text report into one zip archive, over
// minizip with wide file names.
#pragma once

#include <string>

namespace qorvin::crash {

// Writes `zipPath` holding the file `dumpPath` under the entry name `dumpEntry` and the text
// `report` as "report.txt". False (and no archive left) on any failure.
bool WriteCrashArchive(const std::wstring& zipPath, const std::wstring& dumpPath,
                       const std::string& dumpEntry, const std::string& report);

}  // namespace qorvin::crash
