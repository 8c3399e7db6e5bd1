// The crash report upload of the statistics service: QorvinBugReport.exe posts a crash archive
// to "/gen_pgv_stat.fcg" with "u=111" and the archive's name in "u3"; the statistics handler
// hands such posts here.
#pragma once

#include "content_handlers.h"

namespace qorvin::content {

// Stores the body under "<data>\crash_reports\" with the name from "u3" when it is a plain file
// name (letters, digits, ".", "_", "-", at most 100 characters, not starting with "."), else
// "report", with ".zip" added when the name lacks it; an existing file is never overwritten (a counter is put in front of the name).
// 400 for a post that is not a crash report.
qorvin::testing::HttpResponse StoreCrashReport(const qorvin::testing::HttpRequest& request,
                                               const Context& context);

}  // namespace qorvin::content
