#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool holdsNul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

korvel::Result<void> replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                                 SourceState state) {
  if (holdsNul(source) || holdsNul(target)) return korvel::fail(korvel::Error::fromErrno(EINVAL, "replace file"));

  // The write-through half: the source's bytes reach the disk before the name moves. A second
  // flush of a flushed file only costs the disk another round.
  if (state == SourceState::unflushed) {
    int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return korvel::fail(korvel::Error::fromErrno(errno, "open " + source.string()));
    int synced = ::fsync(src);
    int syncErr = errno;
    ::close(src);
    if (synced != 0) return korvel::fail(korvel::Error::fromErrno(syncErr, "sync " + source.string()));
  }

  if (::rename(source.c_str(), target.c_str()) != 0)
    return korvel::fail(korvel::Error::fromErrno(errno, "rename " + source.string() + " " + target.string()));

  // And the rename itself reaches the disk with the folder's entry.
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A file system that cannot flush a folder says so with EINVAL; any other failure leaves the move
  // at the mercy of a crash, which the caller must hear of.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return korvel::fail(korvel::Error::fromErrno(errno, "open folder " + folder.string()));
  int synced = ::fsync(dir);
  int syncErr = errno;
  ::close(dir);
  if (synced != 0 && syncErr != EINVAL)
    return korvel::fail(korvel::Error::fromErrno(syncErr, "sync folder " + folder.string()));
  return {};
}

}  // namespace platform
