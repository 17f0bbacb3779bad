#pragma once
// The relay's tables in PostgreSQL and the steps that make them. The relay creates and migrates
// its schema itself, at start: step N takes the database from schema version N-1 to N, and the
// version reached is kept in the one-row table relay_schema.

#include <span>
#include <string_view>

#include "relay/postgres.h"

namespace relay::pg {

// Every step this relay knows, oldest first; the schema version it writes is their count.
std::span<const std::string_view> relaySchemaSteps();

// Brings the database to the last of steps in one transaction, under an advisory lock so that
// relays starting together migrate once and the others find it done. A database whose version
// is above steps.size() was made by a newer relay and is refused with a message that says so;
// nothing is changed then. Returns the version the database is at.
Result<int> migrate(Connection& connection, std::span<const std::string_view> steps);

}  // namespace relay::pg
