#pragma once
// The workspace document as the core keeps it: the bytes of the last accepted PUT, stored whole
// with atomicWrite in "Korvel-Workspace.json", and the version before it kept beside it as
// "Korvel-Workspace.previous.json". Each copy has its checksum beside it ("<name>.checksum"), so a
// copy damaged in a way that still parses is caught too. Loading never writes: a damaged main file
// falls back to the previous copy, and damaged files are only moved aside (never overwritten) by
// the next store. A copy without a checksum file (stored before checksums were kept) is read as
// it is.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/save_order.h"
#include "net/atomic_write.h"
#include "core/stored_file.h"

namespace core {

inline constexpr std::uint64_t documentLimit = 256ull * 1024 * 1024;
inline constexpr std::string_view documentFileName = "Korvel-Workspace.json";
inline constexpr std::string_view previousFileName = "Korvel-Workspace.previous.json";

// Why body cannot be stored as the workspace document, or nullopt when it can: it must be one
// complete JSON value, and that value an object. Parses once, builds nothing. A body with at least
// 64 bytes of spare capacity is read in place; any other is first copied.
std::optional<std::string> checkDocument(const std::string& body);

// checkDocument and the checksum of the same bytes.
struct DocumentCheck {
  std::optional<std::string> problem;
  Checksum checksum;
};
DocumentCheck inspectDocument(const std::string& body);

class DocumentStore {
 public:
  using Log = std::function<void(std::string_view)>;

  enum class State {
    empty,    // nothing stored yet: the page starts a new workspace
    loaded,   // bytes() holds the stored document
    damaged,  // something was stored, but neither file can be read back
  };

  DocumentStore(std::filesystem::path folder, Log log);
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // Reads what is stored; every fall-back and every damaged file is reported through log.
  void open();

  State state() const;
  // The stored document; null unless state() is loaded. Shared so an answer can send it while a
  // newer version is being stored.
  std::shared_ptr<const std::string> bytes() const;

  // Stores a body that checkDocument accepted, unless its revision is refused (then nothing is
  // written and the verdict says why). The revision is judged and counted under the store lock, in
  // the order the stores take it, and counted only once the body and its checksum are on disk. A
  // save without a revision is stored and leaves the order as it was. checksum is the body's when
  // the caller has it already, and prepared the body's file from prepare() when the caller wrote it
  // ahead. On failure the stored document is the one before.
  korvel::Result<Verdict> store(std::string body, const std::optional<Revision>& revision = std::nullopt,
                                std::optional<Checksum> checksum = std::nullopt,
                                std::optional<net::PreparedFile> prepared = std::nullopt);

  // The body's file written and flushed beside the main file ahead of store(), which then only
  // moves it in place: the slow half of a store, for a caller that has other work to do meanwhile
  // (checking the body). Nothing a restart reads changes until store() uses it.
  korvel::Result<net::PreparedFile> prepare(std::string_view body) const {
    return net::PreparedFile::write(main_, body, 0600);
  }
  // The same, written while the body still arrives; its finish() gives what store() takes.
  korvel::Result<net::FileWriter> beginFile() const { return net::FileWriter::begin(main_, 0600); }

  // What store() would decide for this revision now. A refusal stays a refusal (revisions only
  // grow and a page load never gets its turn back), so a save can be refused before its body is read.
  Verdict admits(const Revision& revision) const;

  // Tests see the folder at each point where a kill could stop a store: called after every step.
  void observeSteps(std::function<void(std::string_view step)> observer) { observer_ = std::move(observer); }

  // Waits for a store in progress and keeps every later one out, for as long as the lock is held.
  // Taken on the way out of the process, so the exit never cuts a store short.
  std::unique_lock<std::mutex> freeze();

  // Frees the copy that the last store replaced. Dropping a large file's last name makes the
  // file system release its blocks there and then, milliseconds that store() leaves to this call
  // so that the answer need not wait for them; run it after answering. The next store or the
  // destructor does it otherwise.
  void releaseRetired();

 private:
  korvel::Result<void> moveDamagedAside();
  korvel::Result<void> keepPrevious();
  void step(std::string_view name) {
    if (observer_) observer_(name);
  }

  std::filesystem::path main_;
  std::filesystem::path previous_;
  Log log_;
  std::function<void(std::string_view)> observer_;

  std::mutex storeMu_;          // one store at a time; held across the file writes
  mutable std::mutex stateMu_;  // guards the fields below; never held across file work
  State state_ = State::empty;
  std::shared_ptr<const std::string> bytes_;
  Checksum checksum_;           // of bytes_
  bool mainIsCurrent_ = false;  // the main file holds bytes_, so it may become the previous copy
  SaveOrder order_;             // changed only with storeMu_ held too
  std::vector<std::filesystem::path> damaged_;  // to move aside before the next store
  std::atomic<int> retired_{-1};  // open on the replaced previous copy, if any, until released
};

}  // namespace core
