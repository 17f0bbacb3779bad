#pragma once
// Whole-file replacement: the target holds either its old bytes or exactly the new ones, never a
// mixture, even when the process dies mid-write. Used for the core file, the Tandem key file and
// every document the core stores.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace net {

// Writes bytes to "korvel-update-<random>" beside target (created exclusively, with mode), flushes
// it to disk, closes it and moves it over target with platform::replaceFile. The temporary name is
// removed on every path. On failure the old target is untouched.
korvel::Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes,
                         unsigned mode = 0600);

// atomicWrite in two halves: the temporary file written and flushed to disk ahead (the half that
// takes the time, done while the bytes are still being checked, say), and the move over the target
// when asked. Dropped without that, it removes its temporary file and leaves the target as it was.
class PreparedFile {
 public:
  static korvel::Result<PreparedFile> write(const std::filesystem::path& target, std::string_view bytes,
                                            unsigned mode = 0600);
  PreparedFile(PreparedFile&& other) noexcept { *this = std::move(other); }
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  // Moves the file over its target. Once only: whatever the outcome, the temporary name is gone.
  korvel::Result<void> replaceTarget();

 private:
  friend class FileWriter;
  PreparedFile(std::filesystem::path target, std::filesystem::path temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once used
};

// A PreparedFile written while its bytes are still arriving, by a thread of its own: the writes
// and the flush overlap the receiving (and whatever the caller does after it) instead of following
// them. Dropped before finish(), it stops and removes its temporary file.
class FileWriter {
 public:
  static korvel::Result<FileWriter> begin(const std::filesystem::path& target, unsigned mode = 0600);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();

  // Queues the next piece without waiting. Its bytes must stay where they are, unchanged, until
  // finish() has returned (pieces of one buffer that does not move).
  void append(std::string_view piece);
  // No more pieces: the file is flushed to disk as soon as they are written.
  void end();
  // Waits for the writes and the flush; the file ready to replace its target, or why not.
  korvel::Result<PreparedFile> finish();

  struct State;

 private:
  explicit FileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace net
