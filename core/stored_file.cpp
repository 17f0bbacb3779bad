/*
 * Computes, writes and parses the checksum line of a stored copy, and reads, names and clears
 * files in the data folder. checksumText and parseChecksum share one tag and one layout, so a
 * change to either needs its match in the other. The functions keep no state between calls; what
 * links them is the files on disk.
 */
#include "core/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace core {

Checksum checksumOf(std::string_view bytes) {
  // XXH3 hashes at tens of GB/s, a small fraction of what the document check costs (SHA-256, at
  // under 2 GB/s even with the processor's SHA instructions, took longer than the check itself on
  // documents that are mostly text, such as embedded pictures).
  Checksum sum;
  sum.size = bytes.size();
  // The hash itself is a pair of integers in the machine's byte order. The canonical form fixes
  // that order, so a checksum written on one machine matches on another.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), sum.digest.begin());
  return sum;
}

namespace {
constexpr std::string_view checksumTag = "xxh3-128 ";
}

std::string checksumText(const Checksum& sum) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text(checksumTag);
  for (unsigned char byte : sum.digest) {
    // The high half goes first: byte 0xa7 becomes "a7".
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return text + " " + std::to_string(sum.size) + "\n";
}

// Takes only one spelling of each checksum: upper-case hex, a leading zero in the size or trailing
// text gives nullopt.
std::optional<Checksum> parseChecksum(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  Checksum sum;
  const std::size_t digits = 2 * sum.digest.size();
  // The shortest valid line has 9 characters of tag, 32 digits, a space and one size digit, 43 in
  // all. Testing the length first keeps the index of the space, 41, and those of the digits below
  // within the text.
  if (!text.starts_with(checksumTag) || text.size() < checksumTag.size() + digits + 2 ||
      text[checksumTag.size() + digits] != ' ')
    return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < sum.digest.size(); ++i) {
    int high = nibble(text[checksumTag.size() + 2 * i]), low = nibble(text[checksumTag.size() + 2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    sum.digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  auto size = text.substr(checksumTag.size() + digits + 1);
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), sum.size);
  // from_chars reports a size beyond 64 bits through ec and stops early at a stray character, as
  // in "12x", which the end test catches. "0" passes but "012" does not.
  if (ec != std::errc{} || end != size.data() + size.size() || (size.size() > 1 && size.front() == '0'))
    return std::nullopt;
  return sum;
}

std::filesystem::path checksumPath(const std::filesystem::path& stored) {
  auto path = stored;
  // += extends the file name itself, where /= would name an entry inside it.
  path += checksumSuffix;
  return path;
}

korvel::Result<void> prepareDataFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // create_directories also returns false when the folder already exists, so only the error code
  // tells a failure. The chmod below applies to the last folder, not to parents created on the
  // way.
  if (ec) return korvel::fail("create " + folder.string() + ": " + ec.message(), ec.value());
  // A folder made earlier (by the host, or by hand) may carry wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) return korvel::fail(korvel::Error::fromErrno(errno, "chmod " + folder.string()));
  return {};
}

korvel::Result<std::optional<std::string>> readStoredFile(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return korvel::fail(korvel::Error::fromErrno(errno, "open " + path.string()));
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return korvel::fail(korvel::Error::fromErrno(err, "stat " + path.string()));
  }
  // Refuses an oversized file before any memory is reserved for it. A size equal to limit passes.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return korvel::fail(path.filename().string() + " is larger than " + std::to_string(limit) + " bytes");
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
      return korvel::fail(korvel::Error::fromErrno(err, "read " + path.string()));
    }
    if (n == 0) break;
    // Checked again while reading, because the file can grow after fstat. Testing before the
    // append keeps bytes from ever exceeding limit.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return korvel::fail(path.filename().string() + " is larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(bytes)};
}

// Only picks a name and creates nothing, so the caller must create the file before a second call
// can see the name as taken.
std::filesystem::path asideName(const std::filesystem::path& path, std::string_view tag) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  auto base = path.stem().string() + "." + std::string(tag) + "-" + stamp;
  auto ext = path.extension().string();
  auto candidate = path.parent_path() / (base + ext);
  // The stamp counts whole seconds, so a second file set aside within the same second gets "-2".
  for (int n = 2; std::filesystem::exists(candidate); ++n)
    candidate = path.parent_path() / (base + "-" + std::to_string(n) + ext);
  return candidate;
}

std::vector<std::string> removeStaleUpdates(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::vector<std::string> removed;
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  // A folder that cannot be opened gives an empty result. An error on one entry only skips that
  // entry, since increment sets ec afresh.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.starts_with("korvel-update-") || !it->is_regular_file(ec)) continue;
    auto changed = std::filesystem::last_write_time(it->path(), ec);
    // A file whose time cannot be read is kept, as is one dated in the future, whose age comes out
    // negative. One exactly age old is removed.
    if (ec || now - changed < age) continue;
    if (std::filesystem::remove(it->path(), ec)) removed.push_back(name);
  }
  return removed;
}

}  // namespace core
