/*
 * Turns the argument list into options, or stops with an error at the first argument it cannot
 * use. The parser splits each argument into a name and an inline value, fetches the value from the
 * next argument where needed, and checks last that port and folder were both given. The window
 * timings take the opposite course: text that does not parse is passed over and the default stays.
 */
#include "core/core_options.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace core {
namespace {

// "-name", "--name", "-name=value" or "--name=value" -> name and the optional inline value.
struct Switch {
  std::string_view name;
  // Empty but present for "-data=", absent for "-data"; only the absent case lets the parser look
  // at the next argument.
  std::optional<std::string_view> value;
};

// Splits at the first "=", so a value may hold further ones. "-" and "--" carry no name and give
// nullopt, as does text without a dash.
std::optional<Switch> splitSwitch(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  if (arg.empty()) return std::nullopt;
  auto eq = arg.find('=');
  if (eq == std::string_view::npos) return Switch{arg, std::nullopt};
  return Switch{arg.substr(0, eq), arg.substr(eq + 1)};
}

std::optional<unsigned short> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All the text must be digits: "12x" parses as 12 but stops at the x. The range is tested before
  // the cast, which would turn 65536 into 0.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<unsigned short>(value);
}

std::optional<std::chrono::milliseconds> positiveMillis(const char* text) {
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  long long value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

std::string_view coreUsage() {
  return "usage: korvel-core -port N -data DIR [-no-browser]\n"
         "  -port N      listen on 127.0.0.1 at port N\n"
         "  -data DIR    keep the workspace, preferences and Startup.log in DIR\n"
         "  -no-browser  accepted; the core never opens a browser\n"
         "The first line of standard input is the secret every request must carry (the host hands it\n"
         "over a pipe); the core ends when its standard input does.\n";
}

korvel::Result<CoreOptions> parseCoreOptions(std::span<const std::string_view> args) {
  CoreOptions options;
  bool havePort = false;
  bool haveData = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto sw = splitSwitch(args[i]);
    if (!sw) return korvel::fail("unexpected argument \"" + std::string(args[i]) + "\"");

    // Taking the next argument advances i, so the loop does not read it again as a switch. It is
    // taken whatever it looks like: in "-port -data /d" the port text is "-data", which parsePort
    // refuses.
    auto takeValue = [&]() -> std::optional<std::string_view> {
      if (sw->value) return sw->value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };

    if (sw->name == "port") {
      auto text = takeValue();
      if (!text) return korvel::fail("-port needs a port number");
      auto port = parsePort(*text);
      if (!port) return korvel::fail("-port needs a port number from 1 to 65535, not \"" + std::string(*text) + "\"");
      options.port = *port;
      havePort = true;
    } else if (sw->name == "data") {
      auto text = takeValue();
      if (!text || text->empty()) return korvel::fail("-data needs a folder");
      options.dataFolder = std::filesystem::path(std::string(*text));
      haveData = true;
    } else if (sw->name == "no-browser") {
      if (sw->value && *sw->value != "true" && *sw->value != "false")
        return korvel::fail("-no-browser takes no value but true or false");
      options.noBrowser = !sw->value || *sw->value == "true";
    } else {
      return korvel::fail("unknown switch \"" + std::string(args[i]) + "\"");
    }
  }
  if (!havePort) return korvel::fail("-port is required");
  if (!haveData) return korvel::fail("-data is required");
  return options;
}

WindowTimings windowTimingsFrom(const char* grace, const char* keepalive) {
  WindowTimings timings;
  if (auto ms = positiveMillis(grace)) timings.grace = *ms;
  if (auto ms = positiveMillis(keepalive)) timings.keepalive = *ms;
  return timings;
}

WindowTimings windowTimingsFromEnvironment() {
  return windowTimingsFrom(std::getenv("KORVEL_CORE_WINDOW_GRACE_MS"), std::getenv("KORVEL_CORE_KEEPALIVE_MS"));
}

}  // namespace core
