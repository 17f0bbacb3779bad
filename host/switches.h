#pragma once
// The host's command line: five boolean switches.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct Switches {
  bool version = false;
  bool noBrowser = false;
  bool pair = false;
  bool defaultBrowser = false;
  bool replaceOld = false;  // accepted for old installers; does nothing
};

struct SwitchParse {
  Switches switches;
  std::optional<int> exitStatus;  // set when the process ends here: 0 for help, 2 for a bad switch
  std::string message;            // for standard error when it does
};

// Parses the arguments after the program name. "-name" and "--name" turn a switch on,
// "-name=<bool>" sets it ("1", "t", "true", "0", "f", "false" in the usual letter cases); parsing
// stops at the first argument that is not a switch, or after "--".
SwitchParse parseSwitches(std::span<const std::string_view> args);

// The list of the five switches with their help texts.
std::string usageText();

}  // namespace host
