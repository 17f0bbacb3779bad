/*
 * Creates a new file with mode 0600 in the temporary folder and hands it back as a NewFile that
 * owns its descriptor. The holder writes, then closes; the destructor closes what is still open
 * but leaves the file on disk.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace platform {

// The source gives up the descriptor, or both destructors would close it.
NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

korvel::Result<void> NewFile::write(const char* data, std::size_t size) {
  if (fd_ < 0) return korvel::fail("write " + path_.string() + ": file already closed");
  // write may take less than asked: if 4 of 10 bytes go first, data moves on by 4 and 6 remain. On
  // failure the part already written stays in the file.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return korvel::fail(korvel::Error::fromErrno(errno, "write " + path_.string()));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

korvel::Result<void> NewFile::close() {
  if (fd_ < 0) return korvel::fail("close " + path_.string() + ": file already closed");
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone even when close reports an error; it is never retried.
  if (::close(fd) != 0) return korvel::fail(korvel::Error::fromErrno(errno, "close " + path_.string()));
  return {};
}

korvel::Result<NewFile> createTempFile(std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return korvel::fail(ec.message(), ec.value());
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  int err = EEXIST;
  // O_EXCL makes a taken name fail with EEXIST, and only that draws another number; other errors,
  // such as a missing folder, end the loop at once.
  for (int attempt = 0; attempt < 10000 && err == EEXIST; ++attempt) {
    auto path = folder / (std::string(prefix) + std::to_string(gen() % 4294967296u) + std::string(suffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return NewFile(std::move(path), fd);
    err = errno;
  }
  return korvel::fail(korvel::Error::fromErrno(err, "create a temporary file in " + folder.string()));
}

}  // namespace platform
