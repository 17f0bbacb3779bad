#pragma once
// The host's HTTP client for its own requests to the core (and, through the front door, the intro's
// queries). Every request carries the marker headers, has an overall limit of 8 s from connecting
// to the end of its body, never follows a redirect, and reuses idle keep-alive connections.
//
// Calls block the calling thread; they are meant for the host's supervision threads, never for a
// thread that serves connections.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/context.h"

namespace host {

inline constexpr std::chrono::seconds coreClientLimit{8};

// The body of a response, read as it arrives. Closing it (or dropping it) before its end drops
// the connection; reading it to its end returns the connection to the pool.
class CoreBody {
 public:
  // Reads up to size bytes into out; 0 at the end of the body.
  korvel::Result<std::size_t> readSome(char* out, std::size_t size);
  // Reads until the end of the body or until limit bytes have been read, whichever comes first.
  korvel::Result<std::string> readUpTo(std::size_t limit);
  void close();

  struct Impl;
  explicit CoreBody(std::shared_ptr<Impl> impl = {}) : impl_(std::move(impl)) {}
  CoreBody(CoreBody&&) noexcept = default;
  CoreBody& operator=(CoreBody&&) noexcept;
  ~CoreBody();

 private:
  std::shared_ptr<Impl> impl_;
};

struct CoreResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  CoreBody body;

  // The first value of the header, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends method to base followed directly by path, with no body, bound to ctx (and the client's
// own limit), with the marker "X-Korvel: <core version>", "Origin: <base>" and
// "Sec-Fetch-Site: same-origin", and, when one is given, the core's secret in "X-Korvel-Secret"
// (the core answers nothing without it; a request to the front door needs none, the front door
// adds it).
korvel::Result<CoreResponse> requestCore(const net::ContextPtr& ctx, std::string_view base, std::string_view path,
                                         std::string_view method, std::string_view secret = {});

// True when GET /api/health answers 200 and its first 128 bytes, white space around them removed,
// are exactly "Korvel <core version>" (korvel::coreVersionText).
bool coreHealth(const net::ContextPtr& ctx, std::string_view base, std::string_view secret = {});

}  // namespace host
