// The statistics service: every "/gen_pgv_stat.fcg" request is written to the statistics log as
// its request target, and answered with an empty 200 (clients ignore the answer). A POST is a
// crash report upload, stored by crash_reports.cpp.
#include "content_handlers.h"
#include "crash_reports.h"

namespace {

qorvin::testing::HttpResponse Statistic(const qorvin::testing::HttpRequest& request,
                                        const qorvin::content::Context& context) {
  if (context.logStat) context.logStat(request.target);
  if (request.method == "POST") return qorvin::content::StoreCrashReport(request, context);
  return qorvin::content::Text(200, "");
}

QORVIN_CONTENT_HANDLER("/gen_pgv_stat.fcg", Statistic);

}  // namespace
