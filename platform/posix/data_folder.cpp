/*
 * Picks the per-user data base from the first non-empty variable of LOCALAPPDATA, XDG_DATA_HOME
 * and HOME, and creates the missing folders of a path with owner-only access.
 */
#include "platform/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

korvel::Result<std::filesystem::path> dataFolderBase() {
  if (const char* local = nonEmptyEnv("LOCALAPPDATA")) return std::filesystem::path(local);
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored like an unset one.
  if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (const char* home = nonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return korvel::fail("neither $XDG_DATA_HOME nor $HOME is defined");
}

std::string_view coreFileName() { return "Korvel"; }

korvel::Result<void> createOwnerOnlyFolders(const std::filesystem::path& folder) {
  // c_str() ends at the first NUL, so such a path would otherwise create a shorter, different
  // folder.
  if (folder.native().find('\0') != std::string::npos) return korvel::fail(korvel::Error::fromErrno(EINVAL, "mkdir"));
  // Walk down from the first missing ancestor so that every folder made here is 0700.
  std::vector<std::filesystem::path> missing;
  // With only /a present, /a/b/c collects /a/b/c, then /a/b, and stops at /a; the reverse loop
  // below then makes parents first. A relative path ends when its parent is empty.
  for (auto p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return korvel::fail(korvel::Error::fromErrno(ENOTDIR, "mkdir " + folder.string()));
      break;
    }
    if (errno != ENOENT) return korvel::fail(korvel::Error::fromErrno(errno, "mkdir " + folder.string()));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder after the stat above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return korvel::fail(korvel::Error::fromErrno(errno, "mkdir " + it->string()));
  }
  return {};
}

}  // namespace platform
