#pragma once
// What the relay answers, request by request, apart from the network: the desktop's interface,
// the phone's interface and the companion page. Each call blocks on storage, so the server runs
// it on a thread kept for blocking work. The notification sockets and the long poll, which wait,
// live in the server; they authenticate and read versions through the calls here. No Boost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "relay/rate_limit.h"
#include "relay/storage.h"

namespace relay {

inline constexpr std::size_t kPublishBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kBodyLimit = 8 * 1024;
inline constexpr int kPairingSeconds = 300;

struct PageFile {
  std::string contentType;
  std::string bytes;
};

struct ServiceSettings {
  std::map<std::string, PageFile> page;    // the companion page's files by name; empty: not installed
  std::function<std::int64_t()> clock;     // Unix seconds; the system clock unless a test sets one
  bool rateLimits = true;                  // benchmarks that play a thousand desktops switch them off
};

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::optional<std::string> authorization;
  std::string body;
  std::string address;  // the peer's IP address, for the rate limits
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
  int retryAfter = 0;  // seconds, for a 429
  bool page = false;   // a file of the companion page (its own Content-Security-Policy)
};

// The answer to a socket's or long poll's credential: status 200 with the workspace, or the
// status to refuse with (401, 410, 500).
struct Access {
  unsigned status = 401;
  std::string workspaceId;
  std::string deviceId;  // phones only
  std::int64_t version = 0;
  bool closed = false;
};

class Service {
 public:
  Service(Storage& storage, ServiceSettings settings);

  Reply handle(const Request& request);

  // The most a request body to this path may hold.
  static std::size_t bodyLimit(std::string_view path);

  // A desktop token (an open or closed workspace's), or a phone credential (401 when revoked,
  // 410 when its workspace is closed).
  Access desktop(std::string_view token);
  Access phone(std::string_view credential);

  Storage& storage() { return storage_; }

 private:
  Reply customer(const Request& r);
  Reply desktopCall(const Request& r, std::string_view action);
  Reply phoneCall(const Request& r, std::string_view action);
  Reply pageFile(const Request& r);
  bool allowed(const std::string& key, RateLimiter::Budget budget, int& retryAfter);
  std::int64_t now() const;

  Storage& storage_;
  ServiceSettings settings_;
  RateLimiter limiter_;
};

// The companion page's files: the regular files directly in folder whose names are letters,
// digits, ".", "_" and "-" (not beginning with "."), read whole. Empty when there are none.
std::map<std::string, PageFile> loadPage(const std::string& folder);

// The token after "Bearer " in an Authorization header.
std::optional<std::string_view> bearer(const std::optional<std::string>& authorization);

}  // namespace relay
