#pragma once
// A stand-in for the core whose every answer a test scripts, on a thread of its own, recording what
// it was asked: for the host's client and supervision tests, which have no event loop. It is the
// same server as the front door's stand-in (test_core.h), and this header has no Boost, so the
// tests that script it build fast.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace server::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  unsigned short clientPort = 0;               // tells connections apart
};

struct ScriptedAnswer {
  ScriptedAnswer(int status = 200, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {},
                 bool hang = false, bool closeAfter = false)
      : status(status), body(std::move(body)), headers(std::move(headers)), hang(hang), closeAfter(closeAfter) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;        // never answer (until the stand-in stops)
  bool closeAfter = false;  // drop the connection after answering, without saying so
};

using Script = std::function<ScriptedAnswer(const ScriptedRequest&)>;

class ScriptedCore {
 public:
  explicit ScriptedCore(Script script);
  ~ScriptedCore();
  ScriptedCore(const ScriptedCore&) = delete;
  ScriptedCore& operator=(const ScriptedCore&) = delete;

  std::string origin() const;
  std::vector<ScriptedRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server::testing
