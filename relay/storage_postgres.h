#pragma once
// The PostgreSQL back end of the relay's storage, for a relay serving many users and for several
// relay processes sharing one database. It keeps nothing of a workspace in memory: every answer
// comes from the database, so any relay on it may serve any request. Changes committed by the
// other relays reach onChange through LISTEN/NOTIFY. No libpq header here.

#include <memory>
#include <string>

#include "relay/storage.h"

namespace relay {

// The channel on which the relays of one database announce their changes.
inline constexpr const char* kPostgresChangeChannel = "korvel_relay_change";

// Connects with a libpq URL ("postgresql://user@host:port/database?..."), creates or migrates
// the relay's schema, and refuses a database whose schema a newer relay made. connections is the
// most connections the back end holds open at once for its calls (notifications use one more).
korvel::Result<std::unique_ptr<Storage>> openPostgresStorage(const std::string& url, int connections = 16);

}  // namespace relay
