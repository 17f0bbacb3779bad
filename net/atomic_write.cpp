#include "net/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/replace_file.h"

namespace net {
namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10'000'000'000ULL);
}

// Creates the temporary file exclusively; retries on the rare name collision.
korvel::Result<std::pair<int, std::filesystem::path>> createTemporary(const std::filesystem::path& folder,
                                                              unsigned mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = folder / ("korvel-update-" + randomSuffix());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);  // the umask must not narrow the run bit of the core file
      return std::pair{fd, path};
    }
    if (errno != EEXIST) return korvel::fail(korvel::Error::fromErrno(errno, "open " + path.string()));
  }
  return korvel::fail("could not create a temporary file in " + folder.string());
}

korvel::Result<void> writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return korvel::fail(korvel::Error::fromErrno(errno, "write " + path.string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

korvel::Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto created = createTemporary(folder, mode);
  if (!created) return korvel::fail(created.error());
  auto [fd, temp] = *created;

  auto written = writeAll(fd, bytes, temp);
  if (written && ::fsync(fd) != 0) written = korvel::fail(korvel::Error::fromErrno(errno, "sync " + temp.string()));
  if (::close(fd) != 0 && written) written = korvel::fail(korvel::Error::fromErrno(errno, "close " + temp.string()));

  korvel::Result<void> result = written ? platform::replaceFile(temp, target) : written;
  ::unlink(temp.c_str());  // gone already after a successful replace
  return result;
}

}  // namespace net
