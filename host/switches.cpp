/*
 * Turns the arguments into flags by way of one table, which also supplies the help text.
 * parseSwitches reads from left to right and stores each value through the table's member pointer,
 * so a later switch overrides an earlier one. Errors leave through refuse, with status 2 and the
 * usage text.
 */
#include "host/switches.h"

#include <array>

namespace host {
namespace {

struct SwitchInfo {
  std::string_view name;
  std::string_view help;
  bool Switches::*field;
};

constexpr std::array<SwitchInfo, 5> switchTable{{
    {"version", "print installed application version", &Switches::version},
    {"no-browser", "serve only", &Switches::noBrowser},
    {"pair", "open Tandem pairing", &Switches::pair},
    {"default-browser", "use normal browser", &Switches::defaultBrowser},
    {"replace-old", "legacy installer compatibility", &Switches::replaceOld},
}};

// Other spellings, such as "yes" or the empty value of "-pair=", give nullopt, which the caller
// reports as an error.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// Starts from a fresh result, so switches accepted earlier on the line are dropped.
SwitchParse refuse(std::string problem) {
  SwitchParse out;
  out.exitStatus = 2;
  out.message = std::move(problem) + "\n" + usageText();
  return out;
}

}  // namespace

std::string usageText() {
  std::string text = "Usage: korvel [switches]\n";
  for (const auto& s : switchTable) {
    std::string name = "  -" + std::string(s.name);
    // Pads to column 20 but would also cut a longer name. The longest, "  -default-browser", takes
    // 18.
    name.resize(20, ' ');
    text += name + std::string(s.help) + "\n";
  }
  return text;
}

SwitchParse parseSwitches(std::span<const std::string_view> args) {
  SwitchParse out;
  for (std::string_view arg : args) {
    // The length test also guarantees that name[0] below exists.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-switch ends the switches
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends them too
    }
    // "---pair" arrives here as "-pair" and "-=true" as "=true"; both are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') return refuse("bad switch syntax: " + std::string(arg));

    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Tested after the value is split off, so "-help=false" still prints the help. An error
    // further left has already won.
    if (name == "h" || name == "help") {
      out.exitStatus = 0;
      out.message = usageText();
      return out;
    }
    const SwitchInfo* info = nullptr;
    for (const auto& s : switchTable)
      if (s.name == name) info = &s;
    if (!info) return refuse("unknown switch: -" + std::string(name));

    bool on = true;
    if (value) {
      auto parsed = parseBool(*value);
      if (!parsed)
        return refuse("invalid value \"" + std::string(*value) + "\" for switch -" + std::string(name) +
                      ": expected true or false");
      on = *parsed;
    }
    out.switches.*(info->field) = on;
  }
  return out;
}

}  // namespace host
