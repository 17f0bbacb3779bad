/*
 * Parses the revision header and judges whether a save may replace the stored document. decide()
 * only looks; stored() records the outcome, and is meant to follow once an accepted save is
 * written, so a failed write leaves the order as it was. There is no lock here, so a caller with
 * several threads must keep the two calls together itself.
 */
#include "core/save_order.h"

#include <algorithm>
#include <charconv>

namespace core {
namespace {

// Accepts, for example, 00000000-0000-4000-8000-000000000000: hyphens at 8, 13, 18 and 23, the
// version digit at 14 and the variant digit at 19. Upper-case letters are refused, so one id has
// one spelling and can be compared as text.
bool isLoadId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

}  // namespace

std::expected<Revision, std::string> parseRevision(std::string_view value) {
  auto space = value.find(' ');
  if (space == std::string_view::npos || value.find(' ', space + 1) != std::string_view::npos)
    return std::unexpected(std::string(revisionHeader) + " must be \"<page load id> <revision>\"");
  auto id = value.substr(0, space);
  auto digits = value.substr(space + 1);
  if (!isLoadId(id))
    return std::unexpected(std::string(revisionHeader) + ": the page load id must be a version 4 UUID in lower case");
  Revision revision{std::string(id), 0};
  // from_chars stops at the first character that is no digit, so "12x" is caught by the end check,
  // and a number too large for 64 bits by ec. "0" passes, "07" does not.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), revision.rev);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      (digits.size() > 1 && digits.front() == '0') || revision.rev > revisionLimit)
    return std::unexpected(std::string(revisionHeader) + ": the revision must be a whole number from 0 to " +
                           std::to_string(revisionLimit));
  return revision;
}

Verdict SaveOrder::decide(const Revision& revision) const {
  // An equal revision is superseded too: after 5 is stored, 5 and 4 are turned down and 6 is
  // accepted.
  if (current_ && current_->load == revision.load)
    return revision.rev > current_->rev ? Verdict::accept : Verdict::superseded;
  if (std::find(overtaken_.begin(), overtaken_.end(), revision.load) != overtaken_.end()) return Verdict::overtaken;
  return Verdict::accept;
}

void SaveOrder::stored(const Revision& revision) {
  if (current_ && current_->load == revision.load) {
    // Set without comparing, so a revision that decide() did not accept could move the counter
    // back.
    current_->rev = revision.rev;
    return;
  }
  if (current_) {
    // The id is moved out of current_, which is replaced as a whole below.
    overtaken_.push_back(std::move(current_->load));
    if (overtaken_.size() > overtakenLimit) overtaken_.pop_front();
  }
  current_ = revision;
}

}  // namespace core
