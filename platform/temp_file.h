#pragma once
// New files in the user's temporary folder (TMPDIR, else /tmp; GetTempPathW on Windows), for data
// handed to another program or component that deletes them when done.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace platform {

// An open, owner-only file that did not exist before, written in order. Dropping it closes it
// (the file stays: its owner deletes it by its path).
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  const std::filesystem::path& path() const { return path_; }
  korvel::Result<void> write(const char* data, std::size_t size);
  // Closes the file, reporting what the system reports about data not yet written.
  korvel::Result<void> close();

  NewFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates "<prefix><random decimal><suffix>" in the temporary folder, exclusively: a name that
// exists already is never opened, another name is tried instead.
korvel::Result<NewFile> createTempFile(std::string_view prefix, std::string_view suffix);

}  // namespace platform
