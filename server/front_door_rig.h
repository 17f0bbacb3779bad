#pragma once
// For the front door's tests: a real front door on an ephemeral port, its connections spread over
// four event loops as the host serves them, in front of the stand-in core (served by one
// io_context on a few threads), with the built-in files held in memory.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "platform/test_support.h"
#include "server/preview_handler.h"
#include "server/tandem_interim.h"
#include "server/test_core.h"

namespace server::testing {

class MapFileSet : public FileSet {
 public:
  explicit MapFileSet(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string_view> read(std::string_view name) const override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

inline const std::string indexHtml = "<!doctype html><html><head><title>Korvel</title></head><body><main></main></body></html>";

inline std::map<std::string, std::string> builtInFiles() {
  return {
      {"web/index.html", indexHtml},
      {"web/app.js", "window.korvel = {};\n"},
      {"web/tandem.js", "window.tandemStart = () => {};\n"},
      {"web/tandem-qr.js", "window.TandemQRCode = function () {};\n"},
      {"web/Korvel-Privacy-Policy.txt", "Privacy policy.\n"},
      {"web/Tandem-Privacy-Notice.txt", "Privacy notice.\n"},
      {"web/Korvel-License-Agreement.txt", "Licence agreement.\n"},
  };
}

inline constexpr const char* previewOrigin = "http://127.0.0.1:38653";

struct FrontDoorRig {
  net::io::Loops loops{4};  // outlives io, whose queue may still hold what refers to them
  asio::io_context io;
  std::unique_ptr<TestCore> core;
  std::unique_ptr<net::http::Server> door;
  std::shared_ptr<std::atomic<int>> intro = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> threads;

  // Without a core origin the stand-in core serves behind the front door; coreSecret is what the
  // proxy puts on every forwarded request (a real core answers nothing without it).
  explicit FrontDoorRig(std::map<std::string, std::string> files = builtInFiles(), std::string coreOrigin = {},
                        std::string coreSecret = {}, net::http::ServerSettings settings = {}) {
    if (coreOrigin.empty()) {
      core = std::make_unique<TestCore>(io);
      coreOrigin = core->origin();
    }
    PreviewOptions options;
    options.previewOrigin = previewOrigin;
    options.coreOrigin = boost::urls::url(coreOrigin);
    options.tandem = interimTandemApi(previewOrigin);
    options.files = std::make_shared<MapFileSet>(std::move(files));
    options.introComplete = intro;
    options.coreSecret = std::move(coreSecret);
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    door = std::make_unique<net::http::Server>(loops, std::move(acceptor), previewHandler(std::move(options)), settings);
    asio::co_spawn(io, door->serve(), asio::detached);
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }

  ~FrontDoorRig() {
    if (core) core->stop();
    std::promise<void> done;
    asio::co_spawn(io, door->shutdown(std::chrono::milliseconds(0)), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
    io.stop();
    for (auto& t : threads) t.join();
  }

  unsigned short port() const { return door->port(); }
  Client connect() const { return Client(port()); }
  bhttp::response<bhttp::string_body> roundTrip(bhttp::request<bhttp::string_body> req) const {
    Client c(port());
    return c.roundTrip(std::move(req));
  }
};

using platform::testing::eventually;

inline const std::pair<const char*, const char*> securityHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
     "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
     "form-action 'none'"},
};

// All five security headers, each once and with its exact value.
inline bool carriesSecurityHeaders(const bhttp::fields& f) {
  for (const auto& [name, value] : securityHeaders)
    if (f.count(name) != 1 || f[name] != value) return false;
  return true;
}

// None of them, except the nosniff that every plain-text answer of the front door has.
inline bool carriesNoSecurityHeaders(const bhttp::fields& f) {
  for (const auto& [name, value] : securityHeaders)
    if (std::string_view(name) != "X-Content-Type-Options" && f.count(name) != 0) return false;
  return true;
}

}  // namespace server::testing
