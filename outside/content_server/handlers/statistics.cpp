// The statistics service: every "/gen_pgv_stat.fcg" request is written to the statistics log as
// its request target, and answered with an empty 200 (clients ignore the answer).
#include "content_handlers.h"

namespace {

qorvin::testing::HttpResponse Statistic(const qorvin::testing::HttpRequest& request,
                                        const qorvin::content::Context& context) {
  if (context.logStat) context.logStat(request.target);
  return qorvin::content::Text(200, "");
}

QORVIN_CONTENT_HANDLER("/gen_pgv_stat.fcg", Statistic);

}  // namespace
