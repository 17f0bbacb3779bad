/*
 * Runs the body functions on literal texts and compares results, refusals and sizes. Tables of
 * cases cover the limits from both sides, and the failing input is printed with the message, so a
 * new rule usually means a new row.
 */
#include "relay/messages.h"

#include <gtest/gtest.h>

#include "net/json.h"

namespace relay::messages {
namespace {

// The cases mix characters of one to four bytes, so a cut that counted bytes instead of UTF-16
// units would fail.
TEST(CutTitle, TrimsAndCutsInUtf16CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two code units
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"  plain \t\n", 10, "plain"},
      {"\xC2\xA0\xE3\x80\x80wide spaces\xE2\x80\xA8", 20, "wide spaces"},  // NBSP, ideographic space, U+2028
      {"abcdef", 3, "abc"},
      {"ab" + emoji, 4, "ab" + emoji},
      {"ab" + emoji, 3, "ab"},  // the pair is never split
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"   ", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutTitle(c.in, c.limit), c.out) << c.in;
  // Uses the default limit of 2000, one less than the length given.
  EXPECT_EQ(cutTitle(std::string(2001, 'x')).size(), 2000u);
}

TEST(PhoneOperation, AcceptsTheThreeTypesAndRefusesTheRest) {
  auto capture = phoneOperation(R"({"opId":"a-1","type":"inbox.capture","itemId":"i","title":"  Milk ","at":"2026-01-02T03:04:05Z","extra":1})");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->opId, "a-1");
  // Compared as exact text, which fixes the order of the members, the trimmed title and the
  // absence of the unknown member "extra".
  EXPECT_EQ(capture->payload, R"({"opId":"a-1","type":"inbox.capture","itemId":"i","title":"Milk","at":"2026-01-02T03:04:05Z"})");
  // completed set to false is a valid value, not a missing one, and must reach the payload.
  auto reopen = phoneOperation(R"({"opId":"b","type":"waiting.complete","itemId":"w","completed":false})");
  ASSERT_TRUE(reopen);
  EXPECT_EQ(reopen->payload, R"({"opId":"b","type":"waiting.complete","itemId":"w","completed":false})");
  EXPECT_TRUE(phoneOperation(R"({"opId":"c","type":"task.complete","itemId":"t","completed":true})"));

  // One length on each side of the itemId limit: 201 must be refused in the table, 200 accepted at
  // the end.
  const std::string long200(200, 'i'), long201(201, 'i');
  // Each refusal names what is wrong, for the phone's page to show or log.
  struct Bad {
    // names is a piece of text that the error for body must contain.
    std::string body, names;
  } bad[] = {
      {"not json", "JSON object"},
      {"[]", "JSON object"},
      {R"({"type":"task.complete","itemId":"t","completed":true})", "opId"},
      {R"({"opId":"","type":"task.complete","itemId":"t","completed":true})", "opId"},
      {R"({"opId":"a b","type":"task.complete","itemId":"t","completed":true})", "opId"},
      {R"({"opId":")" + std::string(65, 'o') + R"(","type":"task.complete","itemId":"t","completed":true})", "opId"},
      {R"({"opId":"o","type":"task.delete","itemId":"t","completed":true})", "type"},
      {R"({"opId":"o","type":"task.complete","itemId":"t","completed":"yes"})", "completed"},
      {R"({"opId":"o","type":"task.complete","itemId":"","completed":true})", "itemId"},
      {R"({"opId":"o","type":"task.complete","itemId":")" + long201 + R"(","completed":true})", "itemId"},
      {R"({"opId":"o","type":"inbox.capture","itemId":"i","title":"   ","at":"x"})", "title"},
      {R"({"opId":"o","type":"inbox.capture","itemId":"i","title":"t"})", "at"},
  };
  for (const auto& b : bad) {
    auto op = phoneOperation(b.body);
    // Has to be ASSERT, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(op) << b.body;
    EXPECT_NE(op.error().find(b.names), std::string::npos) << b.body << ": " << op.error();
  }
  EXPECT_TRUE(phoneOperation(R"({"opId":"o","type":"task.complete","itemId":")" + long200 + R"(","completed":true})"));
}

TEST(Publish, NeedsARevisionASnapshotAndStringIds) {
  auto p = publish(R"({"baseRevision":4,"snapshot":{"tasks":[],"waiting":[],"inbox":[{"id":"x"}]},"acknowledgedOpIds":["a","b"]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->baseRevision, 4);
  EXPECT_EQ(p->acknowledged, (std::vector<std::string>{"a", "b"}));
  // Parsed again rather than compared as text, so the check does not depend on how the snapshot is
  // laid out.
  EXPECT_EQ(net::parseJson(p->snapshotJson)["inbox"][0]["id"], "x");
  // Each body breaks a single rule: revision absent, negative or a string, waiting missing,
  // snapshot an array, an id that is a number, and no acknowledgedOpIds.
  for (const char* bad : {
           R"({"snapshot":{"tasks":[],"waiting":[],"inbox":[]},"acknowledgedOpIds":[]})",
           R"({"baseRevision":-1,"snapshot":{"tasks":[],"waiting":[],"inbox":[]},"acknowledgedOpIds":[]})",
           R"({"baseRevision":"1","snapshot":{"tasks":[],"waiting":[],"inbox":[]},"acknowledgedOpIds":[]})",
           R"({"baseRevision":1,"snapshot":{"tasks":[],"inbox":[]},"acknowledgedOpIds":[]})",
           R"({"baseRevision":1,"snapshot":[],"acknowledgedOpIds":[]})",
           R"({"baseRevision":1,"snapshot":{"tasks":[],"waiting":[],"inbox":[]},"acknowledgedOpIds":[1]})",
           R"({"baseRevision":1,"snapshot":{"tasks":[],"waiting":[],"inbox":[]}})",
       })
    EXPECT_FALSE(publish(bad)) << bad;
}

TEST(PullAnswer, StaysUnderTheDesktopsLimitAtTheBudget) {
  // The budget counts payloads plus commas; the rest of the answer must fit in what is left.
  std::vector<Operation> ops{{"a", "d", std::string(kPullBudget / 2 - 1, 'x')}, {"b", "d", std::string(kPullBudget / 2 - 1, 'x')}};
  // INT64_MAX has 19 digits, the longest a non-negative number can be here. The two payloads and
  // their comma take 2096895 bytes, one below the budget; the fixed text adds 37 and the digits
  // 38, giving 2096970 against a limit of 2097152.
  auto answer = pullAnswer(ops, INT64_MAX, INT64_MAX);
  EXPECT_LE(answer.size(), kPullLimit);
  // No operations must still give an empty array, with no stray comma.
  EXPECT_EQ(pullAnswer({}, 3, 4), R"({"changes":[],"revision":3,"version":4})");
}

}  // namespace
}  // namespace relay::messages
