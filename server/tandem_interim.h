#pragma once
// The local Tandem API as it answers while no Tandem key exists: the caller guard in full, "status"
// reporting an available but unconfigured bridge, and 503 for every other action.

#include <string>

#include "server/tandem_api.h"

namespace server {

// previewOrigin is "http://127.0.0.1:38653"; its localhost twin is accepted as well.
TandemApi interimTandemApi(std::string previewOrigin);

}  // namespace server
