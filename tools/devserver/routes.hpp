#pragma once
// The development server's four endpoints on a cpp-httplib server.
#include <functional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "store.hpp"

namespace devserver {

// Every request must carry `key` in "X-API-Key", else it is answered 401 with a JSON error.
// `log` receives one line per request: method, path, status, request body size (never the key);
// and for a report, before it, one line per extension record (summary.hpp).
void addRoutes(httplib::Server& server, Store& store, std::string key, std::function<void(std::string_view)> log);

}  // namespace devserver
