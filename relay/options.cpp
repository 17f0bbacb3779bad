/*
 * Turns the argument list into an Options or an error message. parseOptions walks the arguments
 * once: a switch's value goes straight into its string field, except that -listen goes through
 * parseListen, which splits it into address and port. The required switches and the form of the
 * origin are checked after the walk, so switches may come in any order and a repeated one keeps
 * its last value.
 */
#include "relay/options.h"

#include <charconv>

#include "tandem/key.h"

namespace relay {

std::string usage() {
  return "usage: korvel-relay -listen ADDRESS:PORT -cert FILE -key FILE -data DIR [-database URL] [-origin URL] "
         "[-web DIR]\n"
         "  -listen ADDRESS:PORT  where to accept HTTPS connections (default 127.0.0.1:8443)\n"
         "  -cert FILE            the TLS certificate chain, PEM\n"
         "  -key FILE             the certificate's private key, PEM\n"
         "  -data DIR             the relay's data folder (its SQLite database)\n"
         "  -database URL         another storage: sqlite: (the default, in -data), or PostgreSQL:\n"
         "                        postgresql://user@host/database (libpq's URL; password from ~/.pgpass)\n"
         "  -origin URL           the public origin, https://host[:port], that desktops and phones use\n"
         "  -web DIR              the phone page's files (default: ../web/phone beside the executable)\n"
         "  -h                    this list\n";
}

namespace {

korvel::Result<void> parseListen(const std::string& text, Options& o) {
  // The last colon starts the port, so the colons of an IPv6 address stay in the host:
  // "[::1]:8443" splits into "[::1]" and "8443", and the brackets go next.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return korvel::fail("-listen: expected ADDRESS:PORT, got \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port = text.substr(colon + 1);
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so p must have reached the end:
  // "443x" would otherwise pass as 443. The upper bound keeps the cast to 16 bits lossless.
  if (port.empty() || ec != std::errc{} || p != port.data() + port.size() || value > 65535)
    return korvel::fail("-listen: \"" + port + "\" is not a port (0 to 65535)");
  o.address = host;
  o.port = static_cast<std::uint16_t>(value);
  return {};
}

}  // namespace

korvel::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name.rfind("--", 0) == 0) name = name.substr(1);
    if (name == "-h" || name == "-help") {
      o.help = true;
      // Leaves before the required switches are checked, so -h works alone.
      return o;
    }
    std::optional<std::string> value;
    // The first '=' splits, so the value may hold more of them.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string* target = nullptr;
    if (name == "-cert") target = &o.certFile;
    else if (name == "-key") target = &o.keyFile;
    else if (name == "-data") target = &o.dataDir;
    else if (name == "-database") target = &o.database;
    else if (name == "-origin") target = &o.origin;
    else if (name == "-web") target = &o.webDir;
    else if (name != "-listen") return korvel::fail("unknown switch \"" + args[i] + "\" (-h lists them)");
    if (!value) {
      // The next argument is taken whatever it looks like, even with a leading dash.
      if (i + 1 >= args.size()) return korvel::fail(name + " needs a value");
      value = args[++i];
    }
    if (target) {
      *target = *value;
    } else {
      if (auto r = parseListen(*value, o); !r) return korvel::fail(r.error());
    }
  }
  for (auto [value, name] : {std::pair{&o.certFile, "-cert"}, {&o.keyFile, "-key"}, {&o.dataDir, "-data"}})
    if (value->empty()) return korvel::fail(std::string(name) + " is required (-h lists the switches)");
  if (!o.origin.empty()) {
    auto origin = tandem::parseRelayOrigin(o.origin);
    if (!origin) return korvel::fail("-origin: \"" + o.origin + "\" is not https://host[:port]");
    o.origin = origin->origin;
  }
  return o;
}

}  // namespace relay
