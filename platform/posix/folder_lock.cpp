#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct FolderLock::Held {
  int fd = -1;
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

korvel::Result<FolderLock> lockFolder(const std::filesystem::path& folder, const std::filesystem::path& name) {
  auto path = folder / name;
  auto held = std::make_shared<FolderLock::Held>();
  held->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (held->fd < 0) return korvel::fail(korvel::Error::fromErrno(errno, "open " + path.string()));
  // flock, not fcntl locks: those belong to the process and vanish when any descriptor of the file
  // is closed anywhere in it.
  int rc;
  do rc = ::flock(held->fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return korvel::fail(korvel::Error::fromErrno(errno, "lock " + path.string()));
  return FolderLock(std::move(held));
}

}  // namespace platform
