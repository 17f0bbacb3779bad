#pragma once
// The local Tandem API under "/api/tandem/": the guard against any caller but the planner's own
// page, the manager's actions (status, enable, reconnect), and the relay actions passed through
// with the desktop's bearer token, which never reaches the page. Every failure is one fixed
// plain-text answer; detailed errors stay inside.

#include <memory>
#include <string>

#include "server/tandem_api.h"
#include "tandem/manager.h"

namespace tandem {

// previewOrigin is "http://127.0.0.1:38653"; its localhost twin is accepted too.
server::TandemApi localApi(std::shared_ptr<TandemManager> manager, std::string previewOrigin);

}  // namespace tandem
