/*
 * Runs parseSwitches over a table of command lines and checks the layout of the usage text. Rows
 * that end the process are judged by status and message, the others by their flags.
 */
#include "host/switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

struct Case {
  std::vector<std::string_view> args;
  std::optional<int> exitStatus;
  Switches expected;
};

// Compares field by field, so a new switch must be added here or its value goes unchecked.
bool same(const Switches& a, const Switches& b) {
  return a.version == b.version && a.noBrowser == b.noBrowser && a.pair == b.pair &&
         a.defaultBrowser == b.defaultBrowser && a.replaceOld == b.replaceOld;
}

TEST(Switches, Table) {
  const Case cases[] = {
      {{}, {}, {}},
      {{"-version"}, {}, {.version = true}},
      {{"--no-browser", "-pair"}, {}, {.noBrowser = true, .pair = true}},
      {{"-default-browser=true", "-replace-old=1"}, {}, {.defaultBrowser = true, .replaceOld = true}},
      {{"-pair", "-pair=false"}, {}, {}},
      {{"--pair=F"}, {}, {}},
      // The first argument that is not a switch ends parsing; so does "--" and a lone "-".
      {{"-pair", "page", "-version"}, {}, {.pair = true}},
      {{"--", "-version"}, {}, {}},
      {{"-", "-version"}, {}, {}},
      {{"-no-browser", "-bogus"}, 2, {}},
      {{"-pair=yes"}, 2, {}},
      {{"---pair"}, 2, {}},
      {{"-=true"}, 2, {}},
      {{"-Version"}, 2, {}},
      {{"-h"}, 0, {}},
      {{"--help"}, 0, {}},
      {{"-help=false"}, 0, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    auto parsed = parseSwitches(c.args);
    // An empty optional differs from 0, which keeps "carry on" apart from "help was shown".
    EXPECT_EQ(parsed.exitStatus, c.exitStatus);
    if (!c.exitStatus) {
      EXPECT_TRUE(same(parsed.switches, c.expected));
    } else {
      // Searched for instead of compared, because a refusal puts its problem line before the usage
      // text.
      EXPECT_NE(parsed.message.find(usageText()), std::string::npos);
    }
  }
}

TEST(Switches, UsageListsEverySwitchWithItsHelp) {
  auto usage = usageText();
  for (auto [name, help] : {std::pair{"-version", "print installed application version"},
                            {"-no-browser", "serve only"},
                            {"-pair", "open Tandem pairing"},
                            {"-default-browser", "use normal browser"},
                            {"-replace-old", "legacy installer compatibility"}}) {
    // The space after the name keeps it from matching the start of a longer one. The search then
    // skips the padding, and as many characters as the help text has are compared.
    auto at = usage.find(std::string(name) + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(usage.substr(usage.find_first_not_of(' ', at + std::string(name).size()), std::string(help).size()),
              help);
  }
  // The temporary vector lives until the end of this statement, long enough for the span made from
  // it.
  EXPECT_NE(parseSwitches(std::vector<std::string_view>{"-bogus"}).message.find("-bogus"), std::string::npos);
}

}  // namespace
}  // namespace host
