// korvel-relay: the Tandem relay service. See docs/ARCHITECTURE.md, "The relay".

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "net/logger.h"
#include "relay/options.h"
#include "relay/server.h"

namespace {

// An empty file comes back as an empty string, not nullopt: copying nothing sets a fail flag on s,
// not on in.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Goes two levels up from the running binary, so /opt/relay/bin/korvel-relay gives
// /opt/relay/web/phone. argv0 serves only when the /proc link cannot be read.
std::string defaultWebDir(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return (self.parent_path().parent_path() / "web" / "phone").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = relay::parseOptions(args);
  if (!options) {
    std::cerr << "korvel-relay: " << options.error().message << "\n";
    // Status 2 marks a bad command line; the failures further down return 1.
    return 2;
  }
  if (options->help) {
    std::cout << relay::usage();
    return 0;
  }
  auto cert = readWhole(options->certFile);
  if (!cert) {
    std::cerr << "korvel-relay: -cert: cannot read " << options->certFile << "\n";
    return 1;
  }
  auto key = readWhole(options->keyFile);
  if (!key) {
    std::cerr << "korvel-relay: -key: cannot read " << options->keyFile << "\n";
    return 1;
  }
  auto storage = relay::openStorage(options->database, options->dataDir);
  if (!storage) {
    std::cerr << "korvel-relay: " << storage.error().message << "\n";
    return 1;
  }

  relay::ServiceSettings service;
  std::string webDir = options->webDir.empty() ? defaultWebDir(argv[0]) : options->webDir;
  service.page = relay::loadPage(webDir);
  // A missing page does not stop the start: it is logged and the server still comes up.
  if (service.page.empty()) net::logger::line("relay: no phone page in " + webDir + "; / answers 503");

  relay::ServerSettings settings;
  settings.address = options->address;
  settings.port = options->port;
  settings.certificateChain = std::move(*cert);
  settings.privateKey = std::move(*key);
  // hardware_concurrency() may return 0 when the count is unknown, and the clamp turns that into
  // 2. One core also gives 2, and 32 cores give 8.
  settings.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  auto server = relay::RelayServer::start(std::move(*storage), std::move(service), std::move(settings));
  if (!server) {
    std::cerr << "korvel-relay: " << server.error().message << "\n";
    return 1;
  }
  std::string listening = options->address + ":" + std::to_string((*server)->port());
  std::string origin = options->origin.empty() ? "https://" + listening : options->origin;
  net::logger::line("relay: serving " + origin + " on " + listening);
  (*server)->runUntilSignalled();
  // Reached only once runUntilSignalled() has returned.
  net::logger::line("relay: stopped");
  return 0;
}
