// The core's statistics methods and its start and end statistics, queued on the process-wide
// sender so that no call waits for the network.
#include "lumora_core.h"
#include "stat_reporter.h"
#include "stat_sender.h"
#include "stat_url.h"

namespace qorvin {
namespace {

// A null BSTR gives an empty string; SysStringLen takes the whole length, so embedded nulls are
// kept.
std::wstring Text(const VARIANT& v) { return V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : std::wstring(); }

}  // namespace

// Only queues: the URL joins the service base, the code, the peer id, the core version, the
// fragment and the tick count, and the sender does the network work.
void CLumoraCore::SendCoreStat(const wchar_t* code, const std::wstring& fragment) {
  CStatSender::Instance().PostStat(FormatStatUrl(StatServiceBase(), code, CStatReporter::Instance().GetPeerId(),
                                                 CoreVersion(), fragment, GetTickCount(), 511));
}

HRESULT CLumoraCore::GetPeerIdMethod(const VARIANT&, const VARIANT&, VARIANT* result) try {
  unique_variant answer;
  // A failed BSTR allocation returns its HRESULT before result is touched.
  RETURN_IF_FAILED(answer.set_bstr(CStatReporter::Instance().GetPeerId()));
  answer.move_to(result);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::AddStat(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  // p1 is the statistic's code and p2 its fragment; a null BSTR passes the type check and sends
  // empty text.
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  CStatSender::Instance().PostStat(FormatStatUrl(StatServiceBase(), Text(p1), CStatReporter::Instance().GetPeerId(),
                                                 CoreVersion(), Text(p2), GetTickCount()));
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::Feedback(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  // Code 301 carries the two texts as u3 and u4: "slow" and "hall" give "u3=slow&u4=hall".
  SendCoreStat(L"301", L"u3=" + Text(p1) + L"&u4=" + Text(p2));
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::SubmitFeedbackString(const VARIANT&, const VARIANT&, VARIANT*) { return S_OK; }

}  // namespace qorvin
