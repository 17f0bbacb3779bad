/*
 * Keeps the startup preferences and the time of the last granted intro claim in memory under one
 * mutex, backed by two small JSON files. The constructor reads nothing, so open() has to run
 * before the stored values count. Stored preferences go through the same patch function as a
 * client's update, so both meet the same checks. update() writes its file before it changes
 * memory, while claim() changes memory before it writes.
 */
#include "core/presentation.h"

#include <nlohmann/json.hpp>

#include "core/stored_file.h"
#include "net/atomic_write.h"
#include "net/json.h"

namespace core {
namespace {

using Json = nlohmann::json;
constexpr std::uint64_t smallFileLimit = 64 * 1024;

// Folds text that does not parse and valid JSON of another kind, such as true or an array, into
// one empty result, so callers need a single check.
std::optional<Json> parseObject(std::string_view text) {
  Json value = net::parseJson(text);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string presentationJson(const Presentation& p, bool hasVideo) {
  Json out = Json::object();
  out["showStartup"] = p.showStartup;
  out["playStartupSound"] = p.playStartupSound;
  out["hasVideo"] = hasVideo;
  return net::dumpJson(out);
}

korvel::Result<Presentation> applyPresentationPatch(Presentation current, std::string_view body) {
  auto patch = parseObject(body);
  if (!patch) return korvel::fail("Preferences must be a JSON object");
  // Every key is checked before any value is taken over. Keys match exactly, so "ShowStartup" is
  // refused as unknown.
  for (auto& [key, value] : patch->items()) {
    if (key == "showStartup" || key == "playStartupSound" || key == "hasVideo") {
      if (!value.is_boolean()) return korvel::fail(key + " must be true or false");
    } else {
      return korvel::fail("Unknown preference: " + key);
    }
  }
  if (auto it = patch->find("showStartup"); it != patch->end()) current.showStartup = it->get<bool>();
  if (auto it = patch->find("playStartupSound"); it != patch->end()) current.playStartupSound = it->get<bool>();
  return current;
}

bool claimGranted(const Presentation& p, bool hasVideo,
                  std::optional<std::chrono::system_clock::time_point> lastGranted,
                  std::chrono::system_clock::time_point now) {
  if (!p.showStartup || !hasVideo) return false;
  // Without the test for a later time the difference below would be negative, and the intro would
  // stay held back until the clock had caught up.
  if (!lastGranted || now < *lastGranted) return true;
  // The bound is inclusive: a claim exactly ten minutes old no longer holds the intro back, one a
  // millisecond younger does.
  return now - *lastGranted >= claimWindow;
}

PresentationStore::PresentationStore(std::filesystem::path folder, bool hasVideo, Log log)
    : presentationPath_(folder / presentationFileName),
      claimPath_(folder / claimFileName),
      hasVideo_(hasVideo),
      log_(std::move(log)) {}

void PresentationStore::open() {
  std::lock_guard lock(mu_);
  // Starting from the defaults lets every failing branch below just log and go on.
  current_ = Presentation{};
  lastGranted_.reset();

  if (auto read = readStoredFile(presentationPath_, smallFileLimit); !read) {
    log_(read.error().message + "; using the default startup preferences");
  } else if (*read) {
    // Patching the defaults means a key the file lacks keeps its default: {"showStartup":false}
    // gives false and true.
    auto stored = applyPresentationPatch(Presentation{}, **read);
    if (stored) {
      current_ = *stored;
    } else {
      log_(presentationPath_.filename().string() + " is damaged (" + stored.error().message +
           "); using the default startup preferences");
    }
  }

  if (auto read = readStoredFile(claimPath_, smallFileLimit); !read) {
    log_(read.error().message + "; no earlier startup claim is known");
  } else if (*read) {
    auto record = parseObject(**read);
    // The default iterator only fills the variable when there is no record; the next line tests
    // record first, so it is never compared.
    auto at = record ? record->find("lastGranted") : Json::iterator{};
    if (record && at != record->end() && at->is_number_integer()) {
      lastGranted_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(at->get<std::int64_t>()));
    } else {
      log_(claimPath_.filename().string() + " is damaged; no earlier startup claim is known");
    }
  }
}

Presentation PresentationStore::get() const {
  std::lock_guard lock(mu_);
  return current_;
}

std::expected<Presentation, PresentationStore::UpdateError> PresentationStore::update(std::string_view patch) {
  std::lock_guard lock(mu_);
  auto next = applyPresentationPatch(current_, patch);
  if (!next) return std::unexpected(UpdateError{true, next.error().message});
  Json stored = Json::object();
  stored["showStartup"] = next->showStartup;
  stored["playStartupSound"] = next->playStartupSound;
  // The write comes before the assignment to current_, so a failed write returns with the
  // preferences in memory unchanged.
  if (auto written = net::atomicWrite(presentationPath_, net::dumpJson(stored), 0600); !written)
    return std::unexpected(UpdateError{false, written.error().message});
  current_ = *next;
  return current_;
}

bool PresentationStore::claim(std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!claimGranted(current_, hasVideo_, lastGranted_, now)) return false;
  // Set before the write and kept if that fails, so a second claim in this process is still
  // refused inside the window.
  lastGranted_ = now;
  Json record = Json::object();
  // Whole milliseconds are stored, the unit open() reads back; finer clock ticks are dropped.
  record["lastGranted"] = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (auto written = net::atomicWrite(claimPath_, net::dumpJson(record), 0600); !written)
    log_("Could not record the startup claim: " + written.error().message);
  return true;
}

}  // namespace core
