// Where the outside download library (download_interface.dll) may be installed: the folders the
// co-maker's products record in the registry, then the folder the engine unpacks its own copy
// into. The first folder that holds the DLL (directly or in a sibling "tp" folder) wins.
#pragma once

#include <string>
#include <vector>

namespace qorvin::fetchor {

// The candidate folders in order, empty ones already left out:
// 1. the folder of the file named by "file_path" of HKLM, else HKCU,
//    "Software\Brambleworks\DS\Ver1" when that file exists; otherwise the folder of "Path" of
//    "SOFTWARE\Brambleworks\BrambleOem\bramble_backwnd" (HKLM, else HKCU);
// 2. the folder of "Path" of HKLM "SOFTWARE\Brambleworks\Vexo";
// 3. the local application-data folder + "\Brambleworks\tp".
std::vector<std::wstring> LibraryFolderCandidates();

// The folder of the first candidate that holds "download_interface.dll" (the candidate itself,
// or the candidate + "\..\tp"); "" when none does.
std::wstring FindLibraryFolder(const std::vector<std::wstring>& candidates);

// The folder the library package is unpacked into: local application data +
// "\Brambleworks\tp\" (with the trailing separator).
std::wstring PackageUnpackFolder();

}  // namespace qorvin::fetchor
