#include "core/document_store.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/stored_file.h"
#include "net/atomic_write.h"

namespace core {
namespace {

using Json = nlohmann::json;

// Notes the kind of the first value and where parsing failed; keeps nothing else.
class Shape final : public nlohmann::json_sax<Json> {
 public:
  enum class First { none, object, other };
  First first = First::none;
  std::optional<std::size_t> errorAt;

  bool null() override { return note(First::other); }
  bool boolean(bool) override { return note(First::other); }
  bool number_integer(number_integer_t) override { return note(First::other); }
  bool number_unsigned(number_unsigned_t) override { return note(First::other); }
  bool number_float(number_float_t, const string_t&) override { return note(First::other); }
  bool string(string_t&) override { return note(First::other); }
  bool binary(binary_t&) override { return note(First::other); }
  bool start_object(std::size_t) override { return note(First::object); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return note(First::other); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    errorAt = position;
    return false;
  }

 private:
  bool note(First kind) {
    if (first == First::none) first = kind;
    return true;
  }
};

// The slower check that has the last word and can say where a fault is.
std::optional<std::string> checkDocumentExactly(std::string_view body) {
  Shape shape;
  bool parsed = Json::sax_parse(body.begin(), body.end(), &shape, Json::input_format_t::json, true, false);
  if (!parsed || shape.errorAt) {
    std::string message = "Workspace document is not valid JSON";
    if (shape.errorAt) message += " (at byte " + std::to_string(*shape.errorAt) + ")";
    return message;
  }
  // It reads a NUL byte as the end of the input, so whatever follows one would be stored unread;
  // a raw NUL is valid nowhere in JSON.
  if (auto nul = body.find('\0'); nul != std::string_view::npos)
    return "Workspace document is not valid JSON (at byte " + std::to_string(nul + 1) + ")";
  if (shape.first != Shape::First::object) return "Workspace document must be a JSON object";
  return std::nullopt;
}

}  // namespace

// A document of several megabytes takes the SAX parser a tenth of a second; the SIMD parser
// checks the grammar and the UTF-8 just as fully in a few milliseconds. What it refuses goes
// through the SAX parser after all, which gives the byte position and accepts the few valid
// documents beyond the fast parser's limits (integers wider than 64 bits, nesting deeper than
// 1024, a leading byte order mark), so the verdict on every body stays what it was.
std::optional<std::string> checkDocument(const std::string& body) {
  if (body.empty()) return "Request body is empty";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(body).get(root) == simdjson::SUCCESS)
    return root.is_object() ? std::nullopt : std::optional<std::string>("Workspace document must be a JSON object");
  return checkDocumentExactly(body);
}

DocumentCheck inspectDocument(const std::string& body) { return {checkDocument(body), checksumOf(body)}; }

DocumentStore::DocumentStore(std::filesystem::path folder, Log log)
    : main_(folder / documentFileName), previous_(folder / previousFileName), log_(std::move(log)) {}

DocumentStore::~DocumentStore() { releaseRetired(); }

void DocumentStore::releaseRetired() {
  int fd = retired_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void DocumentStore::open() {
  // What one file holds: the document, nothing (never stored), or why it cannot be used.
  struct Candidate {
    std::shared_ptr<const std::string> bytes;
    std::optional<Checksum> actual;  // of the bytes read, whether or not they can be used
    bool unchecked = false;          // no checksum file: stored before checksums were kept
    bool missing = false;
    std::string problem;
  };
  auto read = [](const std::filesystem::path& path) {
    Candidate c;
    auto got = readStoredFile(path, documentLimit);
    if (!got) {
      c.problem = got.error().message;
      return c;
    }
    if (!*got) {
      c.missing = true;
      return c;
    }
    auto check = inspectDocument(**got);
    c.actual = check.checksum;
    auto sumPath = checksumPath(path);
    auto sumName = sumPath.filename().string();
    auto sumFile = readStoredFile(sumPath, 4096);
    std::optional<Checksum> recorded;
    if (!sumFile) {
      c.problem = "its checksum " + sumName + " cannot be read: " + sumFile.error().message;
    } else if (*sumFile && !(recorded = parseChecksum(**sumFile))) {
      c.problem = "its checksum " + sumName + " is unreadable";
    } else if (recorded && recorded->size != check.checksum.size) {
      c.problem = "it holds " + std::to_string(check.checksum.size) + " bytes where " + sumName + " says " +
                  std::to_string(recorded->size);
    } else if (recorded && *recorded != check.checksum) {
      c.problem = "it does not match its checksum " + sumName;
    } else if (check.problem) {
      c.problem = *check.problem;
    } else {
      c.unchecked = !recorded;
      c.bytes = std::make_shared<const std::string>(std::move(**got));
    }
    return c;
  };
  auto noteUnchecked = [this](const Candidate& c, const std::filesystem::path& path) {
    if (c.unchecked)
      log_(path.filename().string() + " has no checksum beside it (stored by an earlier version); it is read as "
           "it is, and the next save adds one");
  };

  std::lock_guard storing(storeMu_);
  std::lock_guard lock(stateMu_);
  damaged_.clear();
  auto main = read(main_);
  if (main.bytes) {
    state_ = State::loaded;
    bytes_ = main.bytes;
    checksum_ = *main.actual;
    mainIsCurrent_ = true;
    noteUnchecked(main, main_);
    return;
  }
  mainIsCurrent_ = false;
  auto previous = read(previous_);
  auto mainName = main_.filename().string();
  auto previousName = previous_.filename().string();
  auto mainStory = main.missing ? mainName + " is missing" : mainName + " is damaged (" + main.problem + ")";
  // A store writes the new checksum first and the document second; cut short between the two, the
  // main file still holds the version that was kept as the previous copy. Not damage: it is
  // simply replaced by the next store.
  if (previous.bytes && main.actual && *main.actual == *previous.actual) {
    state_ = State::loaded;
    bytes_ = previous.bytes;
    checksum_ = *previous.actual;
    log_(mainName + " does not match its checksum but holds the previous copy's version (a save was cut short "
         "before its document was written); loaded " + previousName);
    return;
  }
  if (!main.missing) damaged_.push_back(main_);
  if (previous.bytes) {
    state_ = State::loaded;
    bytes_ = previous.bytes;
    checksum_ = *previous.actual;
    log_(mainStory + "; loaded the previous copy " + previousName + " instead");
    noteUnchecked(previous, previous_);
    return;
  }
  if (main.missing && previous.missing) {
    state_ = State::empty;
    bytes_.reset();
    return;
  }
  if (!main.missing) log_(mainStory);
  if (!previous.missing) {
    log_(previousName + " is damaged (" + previous.problem + ")");
    damaged_.push_back(previous_);
  }
  state_ = State::damaged;
  bytes_.reset();
  log_("No stored workspace document can be read; the planner is told so instead of starting empty, "
       "and the damaged files are kept aside when a new document is stored");
}

DocumentStore::State DocumentStore::state() const {
  std::lock_guard lock(stateMu_);
  return state_;
}

std::shared_ptr<const std::string> DocumentStore::bytes() const {
  std::lock_guard lock(stateMu_);
  return bytes_;
}

std::unique_lock<std::mutex> DocumentStore::freeze() { return std::unique_lock(storeMu_); }

Verdict DocumentStore::admits(const Revision& revision) const {
  std::lock_guard lock(stateMu_);
  return order_.decide(revision);
}

// The document goes first: a kill between the two moves leaves a checksum without its document,
// which is ignored, never a document without its checksum, which would be read unchecked.
korvel::Result<void> DocumentStore::moveDamagedAside() {
  std::vector<std::filesystem::path> damaged;
  {
    std::lock_guard lock(stateMu_);
    damaged = damaged_;
  }
  for (const auto& path : damaged) {
    auto aside = asideName(path, "damaged");
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return korvel::fail("keep " + path.filename().string() + " aside: " + ec.message(), ec.value());
    if (!ec) {
      log_("Kept the damaged " + path.filename().string() + " as " + aside.filename().string());
      step("damaged copy aside");
      std::filesystem::rename(checksumPath(path), checksumPath(aside), ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        return korvel::fail("keep " + checksumPath(path).filename().string() + " aside: " + ec.message(), ec.value());
      step("damaged checksum aside");
    }
    std::lock_guard lock(stateMu_);
    std::erase(damaged_, path);
  }
  return {};
}

// The main file becomes the previous copy without copying its bytes: a second name for the same
// file, moved over the previous one in one rename, and the same for its checksum. Where hard links
// are not available the bytes are written again. The main file and its checksum stay as they are
// throughout, so a kill in here still finds them.
korvel::Result<void> DocumentStore::keepPrevious() {
  std::shared_ptr<const std::string> current;
  Checksum checksum;
  {
    std::lock_guard lock(stateMu_);
    if (!mainIsCurrent_) return {};
    current = bytes_;
    checksum = checksum_;
  }
  if (!current) return {};
  // Held open, the copy about to be replaced loses only its name in the rename below.
  releaseRetired();
  retired_ = ::open(previous_.c_str(), O_RDONLY | O_CLOEXEC);
  auto linkOver = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    auto link = to;
    link += ".link";
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_hard_link(from, link, ec);
    if (ec) return false;
    std::filesystem::rename(link, to, ec);
    if (!ec) return true;
    std::filesystem::remove(link, ec);
    return false;
  };
  if (!linkOver(main_, previous_))
    if (auto written = net::atomicWrite(previous_, *current, 0600); !written) return written;
  step("previous copy");
  // A main file stored by an earlier version has no checksum file to link; its checksum was taken
  // when it was read.
  auto previousSum = checksumPath(previous_);
  if (!linkOver(checksumPath(main_), previousSum))
    if (auto written = net::atomicWrite(previousSum, checksumText(checksum), 0600); !written) return written;
  step("previous checksum");
  return {};
}

// The checksum, then the document: until the document is replaced too, the main file does not
// match the new checksum and the previous copy (the last one acknowledged) is what a restart reads.
// The other order would leave, where the main file had no checksum (from an earlier version, or
// moved aside as damaged), a new document without one, read unchecked.
korvel::Result<Verdict> DocumentStore::store(std::string body, const std::optional<Revision>& revision,
                                             std::optional<Checksum> checksum,
                                             std::optional<net::PreparedFile> prepared) {
  std::lock_guard storing(storeMu_);
  if (revision) {
    std::lock_guard lock(stateMu_);
    if (auto verdict = order_.decide(*revision); verdict != Verdict::accept) return verdict;
  }
  if (auto moved = moveDamagedAside(); !moved) return korvel::fail(moved.error());
  if (auto kept = keepPrevious(); !kept) return korvel::fail("keep the previous copy: " + kept.error().message);
  if (!checksum) checksum = checksumOf(body);
  if (auto written = net::atomicWrite(checksumPath(main_), checksumText(*checksum), 0600); !written)
    return korvel::fail("store the checksum: " + written.error().message);
  step("checksum");
  auto next = std::make_shared<const std::string>(std::move(body));
  if (auto written = prepared ? prepared->replaceTarget() : net::atomicWrite(main_, *next, 0600); !written) {
    // The main file no longer matches its checksum: it must not become the previous copy, and the
    // next store simply replaces it.
    std::lock_guard lock(stateMu_);
    mainIsCurrent_ = false;
    return korvel::fail(written.error());
  }
  step("document");
  std::lock_guard lock(stateMu_);
  state_ = State::loaded;
  bytes_ = std::move(next);
  checksum_ = *checksum;
  mainIsCurrent_ = true;
  if (revision) order_.stored(*revision);
  return Verdict::accept;
}

}  // namespace core
