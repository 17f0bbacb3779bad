/*
 * Checks which header values parse into a Revision, with what error text, and how SaveOrder judges
 * saves as they arrive. The parser cases are independent of one another, but the arrival test
 * feeds one SaveOrder row by row, so a verdict there depends on the rows above it. Asking decide
 * and reporting with stored are separate calls, and the tests expect only the second to move the
 * order on.
 */
#include "core/save_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

// The third group starts with the version digit 4 and the fourth with a or 9, both valid variant
// digits. The malformed ids in the header test are loadA with one thing altered.
const std::string loadA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string loadB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string loadC = "a3bb189e-8bf9-4888-9912-ace4e6543002";

TEST(RevisionHeader, AcceptsOnlyALoadIdAndADecimalRevision) {
  // A value that is not two parts around a single space gets this message, even when it begins
  // with a good id.
  const std::string form = "X-Korvel-Revision must be \"<page load id> <revision>\"";
  const std::string id = "X-Korvel-Revision: the page load id must be a version 4 UUID in lower case";
  // The upper bound is 2^53 - 1. The table also tries 2^64, which no longer fits std::uint64_t,
  // and expects this same message rather than a wrapped number.
  const std::string rev = "X-Korvel-Revision: the revision must be a whole number from 0 to 9007199254740991";
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
    std::uint64_t rev = 0;
  } cases[] = {
      {loadA + " 0", "", 0},
      {loadA + " 17", "", 17},
      {loadA + " 9007199254740991", "", 9007199254740991},
      {"", form},
      {loadA, form},
      {loadA + "  1", form},
      {loadA + " 1 2", form},
      {loadA + "\t1", form},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E 1", id},  // upper case
      {"0f8fad5b-d9cb-169f-a165-70867728950e 1", id},  // version 1
      {"0f8fad5b-d9cb-469f-c165-70867728950e 1", id},  // not the RFC 4122 variant
      {"0f8fad5bd9cb469fa16570867728950e 1", id},      // no hyphens
      {"{0f8fad5b-d9cb-469f-a165-70867728950e} 1", id},
      {"0f8fad5b-d9cb-469f-a165-70867728950 1", id},  // 35 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950g 1", id},
      {loadA + " 9007199254740992", rev},  // 2^53: no longer exact in the page
      {loadA + " 18446744073709551616", rev},
      {loadA + " -1", rev},
      {loadA + " +1", rev},
      {loadA + " 01", rev},
      {loadA + " 1.0", rev},
      {loadA + " 1e3", rev},
      {loadA + " 0x10", rev},
  };
  for (const auto& c : cases) {
    auto parsed = parseRevision(c.value);
    if (c.error.empty()) {
      // The ASSERT has to precede the comparison, because a parsed value exists only on success.
      // It also ends the test, so later rows do not run after a wrong outcome.
      ASSERT_TRUE(parsed) << c.value << ": " << parsed.error();
      EXPECT_EQ(*parsed, (Revision{loadA, c.rev})) << c.value;
    } else {
      ASSERT_FALSE(parsed) << c.value;
      EXPECT_EQ(parsed.error(), c.error) << c.value;
    }
  }
}

// Each row is one save arriving; "stored" says whether the store succeeded when it was tried (a
// failed write must not count).
TEST(SaveOrder, DecidesEachArrivalInTurn) {
  struct Arrival {
    const char* what;
    std::string load;
    std::uint64_t rev;
    Verdict verdict;
    bool stored = true;
  };
  // Revision 9 of loadA is accepted but not stored, so 7 is still measured against 5 and passes;
  // the retried 9 is then measured against 7.
  const std::vector<Arrival> arrivals = {
      {"first save of the first load", loadA, 3, Verdict::accept},
      {"newer from the same load", loadA, 5, Verdict::accept},
      {"older, arriving late", loadA, 4, Verdict::superseded},
      {"the same revision again", loadA, 5, Verdict::superseded},
      {"newer, but its write fails", loadA, 9, Verdict::accept, false},
      {"older than the failed one, newer than the stored one", loadA, 7, Verdict::accept},
      {"the failed one retried", loadA, 9, Verdict::accept},
      {"a new load takes over, whatever its revision", loadB, 1, Verdict::accept},
      {"the overtaken load", loadA, 100, Verdict::overtaken},
      {"the new load goes on", loadB, 2, Verdict::accept},
      {"a third load whose first write fails", loadC, 1, Verdict::accept, false},
      {"so the second is still current", loadB, 3, Verdict::accept},
      {"the third load retried takes over", loadC, 1, Verdict::accept},
      {"the second is overtaken now", loadB, 4, Verdict::overtaken},
      {"and the first still is", loadA, 101, Verdict::overtaken},
      {"revision 0 of the current load after 1", loadC, 0, Verdict::superseded},
  };
  SaveOrder order;
  for (const auto& a : arrivals) {
    Revision revision{a.load, a.rev};
    EXPECT_EQ(order.decide(revision), a.verdict) << a.what;
    // This follows the expected verdict, not the returned one, so one wrong answer does not change
    // which revisions are reported for later rows.
    if (a.verdict == Verdict::accept && a.stored) order.stored(revision);
  }
}

TEST(SaveOrder, RemembersTheLastOvertakenLoadsOnly) {
  SaveOrder order;
  // Puts n in the last group as 12 hex digits: 24 characters of prefix and 12 digits make 36, and
  // the 37th byte holds the terminating zero.
  auto id = [](std::size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n);
    return std::string(text);
  };
  // With a limit of L this stores loads 0 to L + 1. Loads 0 to L are overtaken, one more than
  // fits, so load 0 is forgotten and counts as new again.
  const std::size_t loads = SaveOrder::overtakenLimit + 2;
  for (std::size_t n = 0; n < loads; ++n) order.stored({id(n), 1});
  // Loads 0 .. loads-2 were overtaken; only the newest overtakenLimit of them are remembered.
  EXPECT_EQ(order.decide({id(0), 2}), Verdict::accept);
  // Loads 1 and loads - 2 are the oldest and newest ends of the remembered range.
  EXPECT_EQ(order.decide({id(1), 2}), Verdict::overtaken);
  EXPECT_EQ(order.decide({id(loads - 2), 2}), Verdict::overtaken);
  // Still the current load: accepting load 0 above without a stored call did not let it take over.
  EXPECT_EQ(order.decide({id(loads - 1), 2}), Verdict::accept);
}

}  // namespace
}  // namespace core
