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
    bool missing = false;
    std::string problem;
  };
  auto read = [](const std::filesystem::path& path) {
    Candidate c;
    auto got = readStoredFile(path, documentLimit);
    if (!got) {
      c.problem = got.error().message;
    } else if (!*got) {
      c.missing = true;
    } else if (auto why = checkDocument(**got)) {
      c.problem = *why;
    } else {
      c.bytes = std::make_shared<const std::string>(std::move(**got));
    }
    return c;
  };

  std::lock_guard storing(storeMu_);
  std::lock_guard lock(stateMu_);
  damaged_.clear();
  auto main = read(main_);
  if (main.bytes) {
    state_ = State::loaded;
    bytes_ = main.bytes;
    mainIsCurrent_ = true;
    return;
  }
  mainIsCurrent_ = false;
  auto previous = read(previous_);
  auto mainName = main_.filename().string();
  auto previousName = previous_.filename().string();
  auto mainStory = main.missing ? mainName + " is missing" : mainName + " is damaged (" + main.problem + ")";
  if (!main.missing) damaged_.push_back(main_);

  if (previous.bytes) {
    state_ = State::loaded;
    bytes_ = previous.bytes;
    log_(mainStory + "; loaded the previous copy " + previousName + " instead");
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

net::Result<void> DocumentStore::moveDamagedAside() {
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
      return net::fail("keep " + path.filename().string() + " aside: " + ec.message(), ec.value());
    if (!ec) log_("Kept the damaged " + path.filename().string() + " as " + aside.filename().string());
    std::lock_guard lock(stateMu_);
    std::erase(damaged_, path);
  }
  return {};
}

// The main file becomes the previous copy without copying its bytes: a second name for the same
// file, moved over the previous one in one rename. Where hard links are not available the bytes
// are written again.
net::Result<void> DocumentStore::keepPrevious() {
  std::shared_ptr<const std::string> current;
  {
    std::lock_guard lock(stateMu_);
    if (!mainIsCurrent_) return {};
    current = bytes_;
  }
  // Held open, the copy about to be replaced loses only its name in the rename below.
  releaseRetired();
  retired_ = ::open(previous_.c_str(), O_RDONLY | O_CLOEXEC);
  auto link = previous_;
  link += ".link";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_hard_link(main_, link, ec);
  if (!ec) {
    std::filesystem::rename(link, previous_, ec);
    if (!ec) return {};
    std::filesystem::remove(link, ec);
  }
  if (!current) return {};
  return net::atomicWrite(previous_, *current, 0600);
}

net::Result<void> DocumentStore::store(std::string body) {
  std::lock_guard storing(storeMu_);
  if (auto moved = moveDamagedAside(); !moved) return moved;
  if (auto kept = keepPrevious(); !kept) return net::fail("keep the previous copy: " + kept.error().message);
  auto next = std::make_shared<const std::string>(std::move(body));
  if (auto written = net::atomicWrite(main_, *next, 0600); !written) return written;
  std::lock_guard lock(stateMu_);
  state_ = State::loaded;
  bytes_ = std::move(next);
  mainIsCurrent_ = true;
  return {};
}

}  // namespace core
