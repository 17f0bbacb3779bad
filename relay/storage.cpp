// Which back end a -database URL names. Each back end adds its scheme here.

#include "relay/storage.h"
#include "relay/storage_postgres.h"

namespace relay {

korvel::Result<std::unique_ptr<Storage>> openStorage(const std::string& databaseUrl, const std::string& dataDir) {
  if (databaseUrl.empty() || databaseUrl == "sqlite:") return openSqliteStorage(dataDir);
  if (databaseUrl.starts_with("postgresql://") || databaseUrl.starts_with("postgres://"))
    return openPostgresStorage(databaseUrl);
  auto colon = databaseUrl.find(':');
  return korvel::fail("-database: unsupported storage \"" +
                      (colon == std::string::npos ? databaseUrl : databaseUrl.substr(0, colon)) + "\"");
}

}  // namespace relay
