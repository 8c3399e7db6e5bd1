// The download engine's own places and names: the folder its downloads land in, and the name a
// URL gives the file it serves. The general path, file and text helpers it uses are the common
// ones (path_util.h, text_convert.h).
#pragma once

#include <string>

namespace qorvin::fetchor {

// Text after the last '/' of a URL ("" when it ends with '/').
std::wstring LastUrlSegment(const std::wstring& url);

// The roaming application-data folder + "\Nimbra\" (created); "" when unknown.
std::wstring DownloadFolder();

}  // namespace qorvin::fetchor
