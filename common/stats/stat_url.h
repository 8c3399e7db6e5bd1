// The form of a statistics request: an HTTP GET of "/gen_pgv_stat.fcg" on the statistics
// service, whose query carries the event code ("u"), the peer id ("u1"), the sending module's
// version ("u2"), a free fragment with the event's details and the tick count ("rd") that keeps
// caches from answering. Values are inserted as given: callers encode free text themselves.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// "http://" + the statistics host of the install (Deploy.ini [Servers] StatServer).
std::wstring StatServiceBase();

// base + "/gen_pgv_stat.fcg?u=%s&u1=%s&u2=%s&%s&rd=%d". With an empty fragment the URL holds
// "&&rd=". When `maxChars` is given the URL is cut to at most that many characters.
std::wstring FormatStatUrl(const std::wstring& base, const std::wstring& code, const std::wstring& peerId,
                           const std::wstring& version, const std::wstring& fragment, DWORD tick,
                           size_t maxChars = std::wstring::npos);

}  // namespace qorvin
