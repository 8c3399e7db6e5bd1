// Dynamic answers of the content server. A handler is a function from a request to a response,
// registered for one path (the path without its query; a path ending in '/' covers every path
// below it) from a file of its own under handlers/ (or added to the server by the folder that
// owns it, as the PC game hall's documents are):
//
//     #include "content_handlers.h"
//     namespace {
//     qorvin::testing::HttpResponse Check(const qorvin::testing::HttpRequest& request,
//                                          const qorvin::content::Context& context) { ... }
//     QORVIN_CONTENT_HANDLER("/update/check.fcg", Check);
//     }
//
// Handlers run on the connection's thread, several at a time; what they share they guard
// themselves. Handlers win over files of the tree.
#pragma once

#include <string>
#include <vector>

#include "http_test_server.h"

namespace qorvin::content {

struct Context {
  std::wstring root;     // the served tree, trailing backslash
  std::wstring dataDir;  // a writable folder for what clients send (uploads), trailing backslash
  // Appends one line to the server's statistics log (thread-safe, flushed at once).
  void (*logStat)(const std::string& line) = nullptr;
};

using Handler = qorvin::testing::HttpResponse (*)(const qorvin::testing::HttpRequest& request, const Context& context);

struct Registration {
  Registration(const char* path, Handler handler);
};

struct Entry {
  const char* path;
  Handler handler;
};
// Every registered handler, in no particular order.
const std::vector<Entry>& Handlers();

// A plain-text answer.
qorvin::testing::HttpResponse Text(int status, std::string body, const char* contentType = "text/plain");

}  // namespace qorvin::content

#define QORVIN_CONTENT_HANDLER_CAT2(a, b) a##b
#define QORVIN_CONTENT_HANDLER_CAT(a, b) QORVIN_CONTENT_HANDLER_CAT2(a, b)
#define QORVIN_CONTENT_HANDLER(path, function) \
  const qorvin::content::Registration QORVIN_CONTENT_HANDLER_CAT(contentHandler_, __LINE__)(path, function)
