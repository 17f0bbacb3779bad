#include "net/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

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

// How much of a file being written by a FileWriter may wait in the page cache before the disk is
// asked to take it.
constexpr off_t writebackStep = 1 << 20;

// Has the disk start writing these bytes now, without waiting for it: the flush at the end then
// finds most of them written, and it no longer follows the whole transfer. Only a hint; the flush
// alone makes the file durable.
void startWriteback(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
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
  // Both ways of making a PreparedFile flush its temporary file before handing it out.
  auto result = platform::replaceFile(temporary_, target_, platform::SourceState::flushed);
  ::unlink(temporary_.c_str());  // gone already after a successful replace
  temporary_.clear();
  return result;
}

struct FileWriter::State {
  std::filesystem::path target;
  std::filesystem::path temporary;
  int fd = -1;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::string_view> pieces;  // guarded by mu
  bool ended = false;                   // guarded by mu: no more pieces come
  bool abandoned = false;               // guarded by mu: the writer was dropped; write no more
  bool done = false;                    // guarded by mu: written and flushed (or failed)
  korvel::Result<void> outcome;         // set by the thread before done
  std::thread thread;

  void run() {
    korvel::Result<void> result;
    off_t written = 0, handedToDisk = 0;
    for (;;) {
      std::string_view piece;
      {
        std::unique_lock lock(mu);
        changed.wait(lock, [this] { return !pieces.empty() || ended || abandoned; });
        if (abandoned) break;
        if (pieces.empty()) break;  // ended, and everything is written
        piece = pieces.front();
        pieces.pop_front();
      }
      if (!result) continue;
      result = writeAll(fd, piece, temporary);
      written += static_cast<off_t>(piece.size());
      if (written - handedToDisk >= writebackStep) {
        startWriteback(fd, handedToDisk, written - handedToDisk);
        handedToDisk = written;
      }
    }
    bool flush;
    {
      std::lock_guard lock(mu);
      flush = !abandoned;
    }
    if (flush && result && ::fsync(fd) != 0)
      result = korvel::fail(korvel::Error::fromErrno(errno, "sync " + temporary.string()));
    if (::close(fd) != 0 && result) result = korvel::fail(korvel::Error::fromErrno(errno, "close " + temporary.string()));
    fd = -1;
    std::lock_guard lock(mu);
    outcome = result;
    done = true;
    changed.notify_all();
  }
};

korvel::Result<FileWriter> FileWriter::begin(const std::filesystem::path& target, unsigned mode) {
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto created = createTemporary(folder, mode);
  if (!created) return korvel::fail(created.error());
  auto state = std::make_unique<State>();
  state->target = target;
  std::tie(state->fd, state->temporary) = *created;
  try {
    state->thread = std::thread([s = state.get()] { s->run(); });
  } catch (const std::system_error& e) {
    ::close(state->fd);
    ::unlink(state->temporary.c_str());
    return korvel::fail(std::string("start a file writer: ") + e.what());
  }
  return FileWriter(std::move(state));
}

FileWriter::FileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;

FileWriter::~FileWriter() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->abandoned = true;
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
  if (!state_->temporary.empty()) ::unlink(state_->temporary.c_str());
}

void FileWriter::append(std::string_view piece) {
  if (piece.empty()) return;
  {
    std::lock_guard lock(state_->mu);
    state_->pieces.push_back(piece);
  }
  state_->changed.notify_one();
}

void FileWriter::end() {
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  state_->changed.notify_one();
}

korvel::Result<PreparedFile> FileWriter::finish() {
  if (!state_->thread.joinable()) return korvel::fail("write " + state_->target.string() + ": finished already");
  end();
  state_->thread.join();
  auto temporary = std::exchange(state_->temporary, {});
  if (!state_->outcome) {
    ::unlink(temporary.c_str());
    return korvel::fail(state_->outcome.error());
  }
  return PreparedFile(state_->target, std::move(temporary));
}

korvel::Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  auto prepared = PreparedFile::write(target, bytes, mode);
  if (!prepared) return korvel::fail(prepared.error());
  return prepared->replaceTarget();
}

}  // namespace net
