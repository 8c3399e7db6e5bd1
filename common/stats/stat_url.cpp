// Statistics URLs, built by concatenation so that no field length is limited unless the caller
// asks for a cut.
#include "stat_url.h"

#include "deploy_settings.h"

namespace qorvin {

std::wstring StatServiceBase() { return L"http://" + deploy::Setting(deploy::Key::StatServer); }

std::wstring FormatStatUrl(const std::wstring& base, const std::wstring& code, const std::wstring& peerId,
                           const std::wstring& version, const std::wstring& fragment, DWORD tick,
                           size_t maxChars) {
  std::wstring url = base;
  url += L"/gen_pgv_stat.fcg?u=";
  url += code;
  url += L"&u1=";
  url += peerId;
  url += L"&u2=";
  url += version;
  url += L'&';
  url += fragment;
  url += L"&rd=";
  url += std::to_wstring(static_cast<int>(tick));  // "%d" of the tick count
  if (url.size() > maxChars) url.resize(maxChars);
  return url;
}

}  // namespace qorvin
