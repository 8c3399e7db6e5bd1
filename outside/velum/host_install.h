// What a setup skin does to the program tree it has just unpacked, beyond the files themselves:
// registering the tree's COM servers, handing the tree the install's deployment settings and a
// Start-menu shortcut. Every one of them acts only on files of the tree that the same skin run
// unpacked (the package was checked against its checksum before that), never on a path a script
// merely names: the host remembers the folder of the last successful unzip and the files the
// archive held. The host object offers them to scripts as
//   registerServer(path)             "" once the COM server `path` (a .dll of the unpacked tree,
//                                    given as a full plain path) registered itself, else why not
//   installDeploySettings()          "" once the tree's Program\Deploy.ini holds the deployment
//                                    settings this engine runs with (the bundle's), else why not
//   startMenuShortcut(path, name)    "" once the user's Start menu holds "<name>.lnk" starting
//                                    `path` (an .exe of the unpacked tree), else why not
//
// Registration scope. The DLLs of this system register under HKEY_CLASSES_ROOT (their
// DllRegisterServer writes the machine's classes, type library included). The setup runs as the
// invoker, who may not write those: then the call is made with HKEY_CLASSES_ROOT redirected to
// the user's own classes (HKEY_CURRENT_USER\Software\Classes, which the system's COM reads before
// the machine's) and with per-user type library registration on, so the same export registers
// the tree for this user. When the machine's classes are writable (an elevated run, or a Wine
// prefix, whose COM reads only the machine's classes) the export writes them as it always does.
//
// Threads: the skin's UI thread only.
#pragma once

#include <windows.h>

#include <set>
#include <string>

namespace qorvin::velum {

enum class ClassesScope { Machine, CurrentUser };

// The scope a registration from this process gets: Machine when the machine's classes key may
// be written, else CurrentUser.
ClassesScope WritableClassesScope() noexcept;

// Loads the DLL `path` (its own folder first for the DLLs it imports), calls its
// DllRegisterServer in `scope` and unloads it. Returns "" or what went wrong, in words.
std::wstring RegisterServerIn(const std::wstring& path, ClassesScope scope);

class InstalledTree {
 public:
  // Unpacks `zip` into `folder` (UnzipInto) and, when that worked, remembers the folder and the
  // files the archive held. Returns "" or why not; a failed unzip forgets the last tree.
  std::wstring Unpack(const std::wstring& zip, const std::wstring& folder);

  std::wstring RegisterServer(const std::wstring& path);
  std::wstring InstallDeploySettings();
  std::wstring StartMenuShortcut(const std::wstring& path, const std::wstring& name);

 private:
  // "" when `path` is a file of the unpacked tree with the extension `extension` (".dll"), else
  // why it is refused.
  std::wstring CheckTreeFile(const std::wstring& path, const wchar_t* extension) const;

  std::wstring folder_;          // the last unpacked folder; empty before the first
  std::set<std::wstring> files_;  // its archive's files, relative, '\' separated, lower case
};

}  // namespace qorvin::velum
