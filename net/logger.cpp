/*
 * Writes time-stamped lines to a log file, or to standard error while no file is open. One mutex
 * guards the shared descriptor and is held for a whole line, so lines from several threads do not
 * mix.
 */
#include "net/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

namespace net::logger {
namespace {

std::mutex mu;
int fd = -1;

void writeAll(int out, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write() may take only part of the text, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    ssize_t n = ::write(out, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool openFile(const std::filesystem::path& path) {
  int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Returning before the old descriptor is touched keeps the current log in use when the new file
  // cannot be opened.
  if (opened < 0) return false;
  ::fchmod(opened, 0600);  // an older file may carry wider permissions
  std::lock_guard lock(mu);
  if (fd >= 0) ::close(fd);
  fd = opened;
  return true;
}

void closeFile() {
  std::lock_guard lock(mu);
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

void line(std::string_view message) {
  std::string text = stamp(std::time(nullptr));
  text += ' ';
  text += message;
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard lock(mu);
  writeAll(fd >= 0 ? fd : STDERR_FILENO, text);
}

}  // namespace net::logger
