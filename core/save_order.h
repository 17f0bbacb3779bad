#pragma once
// The order of saves from planner pages. Every save a page sends carries "X-Korvel-Revision:
// <page load id> <revision>": a random id of that page load and its change counter, which only
// grows. The core remembers the page load it stores for and the last revision it stored from it,
// so no order of arrival can store an older document over a newer one, and a page load that a
// newer one took over (another window, a reload, a stale tab) can no longer overwrite anything.
// Held in memory only; pure code.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view revisionHeader = "X-Korvel-Revision";
inline constexpr std::string_view saveHeader = "X-Korvel-Save";  // on a 409: "superseded" or "overtaken"
inline constexpr std::uint64_t revisionLimit = (std::uint64_t{1} << 53) - 1;  // the page counts in doubles

struct Revision {
  std::string load;  // a version 4 UUID in lower case
  std::uint64_t rev = 0;
  bool operator==(const Revision&) const = default;
};

// The header's value: the load id, one space, the revision in decimal (no sign, no leading zero).
// The error is the plain-text reason for a 400.
std::expected<Revision, std::string> parseRevision(std::string_view value);

enum class Verdict {
  accept,      // newer than anything stored from its page load, or the first save of a new one
  superseded,  // its page load already stored this revision or a newer one
  overtaken,   // a newer page load has taken over since
};

class SaveOrder {
 public:
  // Page loads remembered as overtaken; one that falls out of the list would count as new again,
  // so the list is long enough for every reload of a long session.
  static constexpr std::size_t overtakenLimit = 1024;

  Verdict decide(const Revision& revision) const;
  // Counts a save that decide() accepted, once it is stored: a new page load takes over and the one
  // before it is overtaken.
  void stored(const Revision& revision);

 private:
  std::optional<Revision> current_;
  std::deque<std::string> overtaken_;  // oldest first
};

}  // namespace core
