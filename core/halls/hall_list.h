// The hall list: "Config\Hall\HallList.xml" of the install, one record per game hall (its id,
// names, program path, download address of its installer, process limit and flags). It is read
// once, in the element dialect of the XML encoding; a single hall arrives as the hall map itself,
// several as a list. The list is outside data, so a record whose program path could leave the
// program folder (a ".." part, a rooted or drive path, a device name) is dropped, as is a later
// record with an id already seen.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "zkdata_ref.h"

namespace qorvin::halls {

struct HallInfo {
  LONG id = 0;
  std::wstring desc;
  std::wstring hallname;
  std::wstring downurl;
  std::wstring path;  // relative to the host program's folder
  LONG limit = 0;
  LONG synclogininfo = 0;
  LONG needlogin = 0;
  LONG refresh = 0;
  LONG autoadd = 0;
  std::wstring minversion;
  std::wstring maxversion;
  LONG logincheck = 0;
  // SHA-256 (hex) the downloaded installer must match before it is run; "" refuses every one.
  std::wstring sha256;
};

using HallMap = std::map<LONG, HallInfo>;

// The largest hall list read; anything longer is not a hall list.
constexpr size_t kMaxHallListBytes = 1u << 20;

// Decodes the bytes of a hall list into halls; an undecodable document gives no halls.
HallMap ParseHallList(const ZkDataModule& module, const std::string& bytes);

// Reads and decodes the file; a missing or unreadable file gives no halls.
HallMap ReadHallList(const ZkDataModule& module, const std::wstring& path);

}  // namespace qorvin::halls
