#pragma once
// A stand-in for the core service in the host's tests: a real HTTP server on an ephemeral loopback
// port that answers as the test says and records what it was asked.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  unsigned short clientPort = 0;               // tells connections apart
};

struct FakeAnswer {
  FakeAnswer(int status = 200, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {},
             bool hang = false, bool closeAfter = false)
      : status(status), body(std::move(body)), headers(std::move(headers)), hang(hang), closeAfter(closeAfter) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;        // never answer
  bool closeAfter = false;  // drop the connection after answering, without saying so
};

class FakeCore {
 public:
  explicit FakeCore(std::function<FakeAnswer(const FakeRequest&)> answer);
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  std::string origin() const;
  std::vector<FakeRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host::testing
