#pragma once
// The seam between the front door and the Tandem local API. The front door hands over every
// request under "/api/tandem/" with its body still unread; the API reads what it needs (through its
// own byte limits) and returns the answer, which the front door completes with the security
// headers and writes.

#include <functional>

#include "net/http_server.h"

namespace server {

using TandemApi = std::function<net::http::asio::awaitable<net::http::Response>(net::http::Exchange&)>;

}  // namespace server
