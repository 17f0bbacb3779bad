// Which back end a -database URL names. Each back end adds its scheme here.

#include "relay/storage.h"

namespace relay {

korvel::Result<std::unique_ptr<Storage>> openStorage(const std::string& databaseUrl, const std::string& dataDir) {
  if (databaseUrl.empty() || databaseUrl == "sqlite:") return openSqliteStorage(dataDir);
  auto colon = databaseUrl.find(':');
  return korvel::fail("-database: unsupported storage \"" +
                      (colon == std::string::npos ? databaseUrl : databaseUrl.substr(0, colon)) + "\"");
}

}  // namespace relay
