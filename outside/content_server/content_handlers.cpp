// The registry of the content server's dynamic handlers, filled by static registrations before
// main runs.
#include "content_handlers.h"

namespace qorvin::content {
namespace {

std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

Registration::Registration(const char* path, Handler handler) { Registry().push_back({path, handler}); }

const std::vector<Entry>& Handlers() { return Registry(); }

qorvin::testing::HttpResponse Text(int status, std::string body, const char* contentType) {
  qorvin::testing::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = {{"Content-Type", contentType}, {"Cache-Control", "no-cache"}};
  return response;
}

}  // namespace qorvin::content
