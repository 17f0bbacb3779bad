/*
 * Stores the sealed key in the data folder and runs it through the platform's per-user protection.
 * Reading and opening are separate steps: readKeyFile returns the bytes still sealed and
 * writeKeyFile stores what it is handed, so the caller applies cryptKey after the one and before
 * the other.
 */
#include "tandem/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/atomic_write.h"
#include "platform/protected_storage.h"

namespace tandem {

std::filesystem::path keyPath(const std::filesystem::path& dataDir) { return dataDir / "Tandem-Enrollment.dpapi"; }

korvel::Result<std::string> cryptKey(std::string_view bytes, bool protect) {
  if (bytes.empty() || bytes.size() > kCredentialLimit) return korvel::fail("Invalid Tandem credential");
  auto out = protect ? platform::protectForUser(bytes) : platform::unprotectForUser(bytes);
  if (!out) return korvel::fail(out.error());
  if (out->empty() || out->size() > kCredentialLimit) return korvel::fail("Invalid protected credential");
  return out;
}

korvel::Result<std::optional<std::string>> readKeyFile(const std::filesystem::path& dataDir) {
  auto path = keyPath(dataDir);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return korvel::fail(korvel::Error::fromErrno(errno, "open " + path.string()));
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    // With 65530 bytes already held, room is 7, so the total stops at 65537. That one extra byte
    // lets cryptKey tell an oversized file from one exactly at the limit.
    std::size_t room = std::min(sizeof chunk, kCredentialLimit + 1 - bytes.size());
    ssize_t n = ::read(fd, chunk, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is saved first.
      int err = errno;
      ::close(fd);
      return korvel::fail(korvel::Error::fromErrno(err, "read " + path.string()));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kCredentialLimit) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

korvel::Result<void> writeKeyFile(const std::filesystem::path& dataDir, std::string_view protectedBytes) {
  return net::atomicWrite(keyPath(dataDir), protectedBytes, 0600);
}

}  // namespace tandem
