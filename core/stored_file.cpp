#include "core/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace core {

net::Result<void> prepareDataFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return net::fail("create " + folder.string() + ": " + ec.message(), ec.value());
  // A folder made earlier (by the host, or by hand) may carry wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) return net::fail(net::Error::fromErrno(errno, "chmod " + folder.string()));
  return {};
}

net::Result<std::optional<std::string>> readStoredFile(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return net::fail(net::Error::fromErrno(errno, "open " + path.string()));
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return net::fail(net::Error::fromErrno(err, "stat " + path.string()));
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return net::fail(path.filename().string() + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 64);  // lets checkDocument read it in place
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return net::fail(net::Error::fromErrno(err, "read " + path.string()));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return net::fail(path.filename().string() + " is larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(bytes)};
}

std::filesystem::path asideName(const std::filesystem::path& path, std::string_view tag) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  auto base = path.stem().string() + "." + std::string(tag) + "-" + stamp;
  auto ext = path.extension().string();
  auto candidate = path.parent_path() / (base + ext);
  for (int n = 2; std::filesystem::exists(candidate); ++n)
    candidate = path.parent_path() / (base + "-" + std::to_string(n) + ext);
  return candidate;
}

std::vector<std::string> removeStaleUpdates(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::vector<std::string> removed;
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.starts_with("korvel-update-") || !it->is_regular_file(ec)) continue;
    auto changed = std::filesystem::last_write_time(it->path(), ec);
    if (ec || now - changed < age) continue;
    if (std::filesystem::remove(it->path(), ec)) removed.push_back(name);
  }
  return removed;
}

}  // namespace core
