#pragma once
// Protection of small secrets at rest for the current user: bytes sealed here open again only for
// the same user on the same machine, so a sealed file copied to another account or computer is
// useless there. Windows uses the Data Protection API; the POSIX build uses AES-256-GCM under a
// per-user key kept outside the data folder (see posix/protected_storage.cpp).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

korvel::Result<std::string> protectForUser(std::string_view plain);

// Fails (never crashes) on bytes that are damaged, sealed for someone else, or on another machine.
korvel::Result<std::string> unprotectForUser(std::string_view sealed);

#ifndef _WIN32
namespace posix {

// What a seal is bound to: the per-user key file and the user-and-machine text mixed into the
// encryption key. The public calls use currentSealing(); tests pass other scopes to stand in for
// another user or another machine.
struct Sealing {
  std::filesystem::path keyFile;  // 32 random bytes, 0600, created on first protect
  std::string binding;            // "uid=<uid>;machine=<machine id>"
};

// The key file is "korvel/protected-storage.key" under XDG_CONFIG_HOME (when absolute), else under
// ~/.config; the binding uses the effective uid and /etc/machine-id.
Sealing currentSealing();

korvel::Result<std::string> protectWith(const Sealing& sealing, std::string_view plain);
korvel::Result<std::string> unprotectWith(const Sealing& sealing, std::string_view sealed);

}  // namespace posix
#endif

}  // namespace platform
