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

korvel::Result<PreparedFile> PreparedFile::write(const std::filesystem::path& target, std::string_view bytes,
                                                 unsigned mode) {
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto created = createTemporary(folder, mode);
  if (!created) return korvel::fail(created.error());
  auto [fd, temp] = *created;

  auto written = writeAll(fd, bytes, temp);
  if (written && ::fsync(fd) != 0) written = korvel::fail(korvel::Error::fromErrno(errno, "sync " + temp.string()));
  if (::close(fd) != 0 && written) written = korvel::fail(korvel::Error::fromErrno(errno, "close " + temp.string()));
  if (!written) {
    ::unlink(temp.c_str());
    return korvel::fail(written.error());
  }
  return PreparedFile(target, temp);
}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
  }
  return *this;
}

PreparedFile::~PreparedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

korvel::Result<void> PreparedFile::replaceTarget() {
  if (temporary_.empty()) return korvel::fail("replace " + target_.string() + ": the file was used already");
  auto result = platform::replaceFile(temporary_, target_);
  ::unlink(temporary_.c_str());  // gone already after a successful replace
  temporary_.clear();
  return result;
}

korvel::Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  auto prepared = PreparedFile::write(target, bytes, mode);
  if (!prepared) return korvel::fail(prepared.error());
  return prepared->replaceTarget();
}

}  // namespace net
