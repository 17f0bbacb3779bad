// A relay test double that keeps the state of one relay, for the browser tests and the page
// benchmark, which drive it from another language: it enrols, keeps the phone's pending
// operations until a publish acknowledges them, counts versions, pairs, lists and revokes
// phones, closes and replaces the workspace, and notifies over the WebSocket.
//
// Standard input takes one JSON command per line and standard output answers each with one JSON
// line; the first line out, before any command, says where the double listens:
//   {"origin":"https://127.0.0.1:<port>","hosts":"<host pattern>","ca":"<authority file>"}
// Commands ("do"):
//   op       {"op":{...}}: the phone made this operation (also one already acknowledged: a redelivery)
//   force    {"path":"/api/desktop/pull","status":410,"body":{...},"times":1}: the next answers on a path
//   set      {"refuseReconnect":true,"expiresIn":300,"closed":false}
//   device   {"id":"..."}: a phone paired
//   state    answers what the double holds and received
// It ends when its standard input ends.

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tandem/relay_double.h"

namespace {

using nlohmann::json;
using relaytest::Received;
using relaytest::RelayDouble;
using relaytest::Reply;
using relaytest::SocketScript;

// Each random byte picks one character by its remainder modulo the alphabet's size. The two
// alphabets below have 16 and 64 characters, both of which divide 256, so each character is
// equally likely; another size would favour the first characters.
std::string randomText(std::size_t n, std::string_view alphabet) {
  std::string out(n, '\0');
  std::string bytes(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i) out[i] = alphabet[static_cast<unsigned char>(bytes[i]) % alphabet.size()];
  return out;
}

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// With the 32 hex digits that fresh() draws, a token has 32 + 1 + 43 + 1 + 22 = 99 characters. The
// random parts may contain "_" themselves, so only the first underscore is a sure separator: it
// ends the workspace, as hex has none.
std::string tokenFor(const std::string& workspace) {
  return workspace + "_" + randomText(43, kBase64Url) + "_" + randomText(22, kBase64Url);
}

Reply answer(unsigned status, const json& body) { return Reply{status, body.dump()}; }

// Holds the scripted relay's state and answers from it. Handlers run on the double's threads and
// commands on the main thread, so both sides enter through mu_. Whatever should wake a waiting
// client raises version_, which the socket script polls.
class Relay {
 public:
  // The handlers capture this, so the object must stay in place and outlive the double's threads.
  // Enrolment bypasses call(), since no token exists before it; forced answers therefore have no
  // effect on that path.
  explicit Relay(RelayDouble& relay) {
    relay.on("/api/customer/enroll", [this](const Received&) { return enroll(); });
    relay.on("/api/customer/reconnect", [this](const Received& r) { return call(r, [&] { return reconnect(); }); });
    for (std::string action : {"pull", "publish", "pair", "devices", "revoke", "privacy", "close"}) {
      // The action is copied because the loop variable is gone long before a request arrives. The
      // inner lambda may use references, as call() runs it before returning.
      relay.on("/api/desktop/" + action, [this, action](const Received& r) {
        return call(r, [&] { return desktop(action, r); });
      });
    }
    // Answers at once with the current version, whatever the query says; nothing is held back
    // until a change.
    relay.on("/api/wait", [this](const Received& r) {
      return call(r, [&] { return answer(200, {{"version", version_}}); });
    });
    relay.onSocket([this](const Received&) {
      std::int64_t seen;
      {
        std::lock_guard lock(mu_);
        seen = version_;
      }
      // The first frame reports the version at the upgrade and the second the first differing
      // version found. Upgraded at 4, a socket sends 4, then 5 after one "op" command. The
      // callback takes the lock on each poll, because the version moves on other threads.
      return SocketScript{}.send(relaytest::versionFrame(seen)).sendWhen([this, seen]() -> std::optional<std::string> {
        std::lock_guard lock(mu_);
        if (version_ == seen) return std::nullopt;
        return relaytest::versionFrame(version_);
      });
    });
  }

  // The whole command runs under the lock, so no request sees it half done. Each known command
  // answers with the state after it, which is why "state" needs no branch of its own. A missing or
  // mistyped field throws a json::exception, which main() turns into an error line.
  json command(const json& c) {
    std::lock_guard lock(mu_);
    auto what = c.value("do", "");
    if (what == "op") {
      // at() throws on a missing "op" before the version moves. Duplicates are not filtered, so
      // the same operation can be delivered again.
      pending_.push_back(c.at("op"));
      ++version_;
    } else if (what == "force") {
      // A "times" of 3 queues three answers and 0 queues none. They add to those already waiting
      // on the path.
      for (int i = 0; i < c.value("times", 1); ++i)
        forced_[c.at("path").get<std::string>()].push_back({c.value("status", 500u), c.value("body", json::object())});
    } else if (what == "set") {
      refuseReconnect_ = c.value("refuseReconnect", refuseReconnect_);
      expiresIn_ = c.value("expiresIn", expiresIn_);
      // Raises the version even when the flag keeps its value. Unlike the close action, this
      // leaves pending operations and devices alone.
      if (c.contains("closed")) {
        closed_ = c.at("closed").get<bool>();
        ++version_;
      }
    } else if (what == "device") {
      devices_.push_back(c.at("id").get<std::string>());
    } else if (what != "state") {
      return {{"error", "unknown command"}};
    }
    return state();
  }

 private:
  struct Forced {
    unsigned status;
    json body;
  };

  // Expects the caller to hold mu_; locking here would deadlock, since command() already has it
  // and std::mutex is not recursive.
  json state() const {
    return {{"workspaceId", workspace_}, {"version", version_},   {"pending", pending_},
            {"publishes", publishes_},   {"devices", devices_},   {"closed", closed_},
            {"enrolls", enrolls_},       {"reconnects", reconnects_}, {"closes", closes_}};
  }

  template <class F>
  Reply call(const Received& r, F&& work) {
    // The lock is held through the work, so reconnect() and desktop() must not take it. Forced
    // answers come before the token check and replace the work: after a forced 500 with "times" 2,
    // two publishes fail unrecorded and the third is handled.
    std::lock_guard lock(mu_);
    if (auto it = forced_.find(r.path); it != forced_.end() && !it->second.empty()) {
      auto f = it->second.front();
      it->second.pop_front();
      return answer(f.status, f.body);
    }
    // The check for an empty token matters before the first enrolment, when a bare "Bearer " would
    // otherwise match.
    if (token_.empty() || r.header("Authorization") != "Bearer " + token_) return answer(401, {{"error", "token"}});
    return work();
  }

  Reply enroll() {
    std::lock_guard lock(mu_);
    ++enrolls_;
    fresh();
    return answer(200, {{"workspaceId", workspace_}, {"token", token_}});
  }

  // A refused attempt is counted too and keeps the workspace and token; a granted one replaces
  // both, so the old token gets 401 from then on.
  Reply reconnect() {
    ++reconnects_;
    if (refuseReconnect_) return answer(503, {{"error", "refused"}});
    fresh();
    return answer(200, {{"workspaceId", workspace_}, {"token", token_}});
  }

  // Starts an empty workspace. The version goes on rising instead of restarting, so a socket still
  // waiting on the old workspace sees a change. Counters, recorded publishes and forced answers
  // survive. Callers hold mu_.
  void fresh() {
    workspace_ = randomText(32, kHex);
    token_ = tokenFor(workspace_);
    pending_ = json::array();
    devices_.clear();
    closed_ = false;
    snapshot_ = nullptr;
    ++version_;
  }

  Reply desktop(const std::string& action, const Received& r) {
    // Parsing without exceptions yields a discarded value for bad JSON, which becomes a 400. Other
    // methods get an empty object, so the lookups below fall back to their defaults.
    json body = r.method == "POST" ? json::parse(r.body, nullptr, false) : json::object();
    if (body.is_discarded()) return answer(400, {{"error", "json"}});
    if (action == "pull") {
      if (closed_) return answer(410, {{"error", "closed"}});
      // Pulling removes nothing: an operation is handed out again until a publish acknowledges it
      // or the workspace is closed or replaced.
      return answer(200, {{"changes", pending_}, {"revision", "rev-" + std::to_string(version_)}, {"version", version_}});
    }
    if (action == "publish") {
      if (closed_) return answer(410, {{"error", "closed"}});
      publishes_.push_back(body);
      auto acked = body.value("acknowledgedOpIds", json::array());
      auto before = pending_.size();
      json kept = json::array();
      // With operations a and b pending and a acknowledged, only b is kept. Unknown ids in the
      // list have no effect.
      for (auto& op : pending_)
        if (std::find(acked.begin(), acked.end(), op.value("opId", json())) == acked.end()) kept.push_back(op);
      pending_ = kept;
      // Publishing the same snapshot again with nothing newly acknowledged leaves the version
      // alone, so waiting clients are not woken for nothing. The comparison must come before
      // snapshot_ is overwritten.
      if (pending_.size() != before || body.value("snapshot", json()) != snapshot_) ++version_;
      snapshot_ = body.value("snapshot", json());
      return answer(200, {{"version", version_}});
    }
    // Hands out a code but adds no phone; that takes a "device" command.
    if (action == "pair") return answer(200, {{"code", tokenFor(workspace_)}, {"expiresIn", expiresIn_}});
    if (action == "devices") {
      json list = json::array();
      for (auto& d : devices_) list.push_back({{"device", d}});
      return answer(200, {{"devices", list}});
    }
    if (action == "revoke") {
      auto id = body.value("deviceId", "");
      std::erase(devices_, id);
      return answer(200, json::object());
    }
    if (action == "privacy") return answer(200, {{"closed", closed_}, {"pending", pending_.size()}});
    // close
    ++closes_;
    auto confirmation = body.value("confirmation", "");
    // Plain "DELETE" is refused while operations are pending; the longer phrase discards them.
    // Anything else gets 400. Refused attempts have already been counted in closes_.
    if (confirmation == "DELETE" && !pending_.empty()) return answer(409, {{"error", "pending"}});
    if (confirmation != "DELETE" && confirmation != "DELETE INCLUDING UNSYNCED") return answer(400, {{"error", "confirmation"}});
    closed_ = true;
    devices_.clear();
    pending_ = json::array();
    ++version_;
    return answer(200, {{"closed", true}});
  }

  // Guards all members below. The entry points take it: command(), enroll(), call() and the socket
  // callbacks.
  std::mutex mu_;
  std::string workspace_, token_;
  std::int64_t version_ = 0;
  json pending_ = json::array();
  json publishes_ = json::array();
  json snapshot_;
  std::vector<std::string> devices_;
  std::map<std::string, std::deque<Forced>> forced_;
  bool closed_ = false;
  bool refuseReconnect_ = false;
  int expiresIn_ = 300;
  int enrolls_ = 0, reconnects_ = 0, closes_ = 0;
};

}  // namespace

int main() {
  auto ca = relaytest::trustTestAuthority();
  // The double's threads call into the state until the double has stopped, so the state goes last.
  std::optional<Relay> state;
  RelayDouble relay;
  // The constructor needs the double, yet the state must be destroyed after it; the optional
  // separates declaration from construction. Handlers are in place before the first line is
  // printed, so a driver may connect as soon as it reads that line.
  state.emplace(relay);
  // endl flushes, without which a driver reading through a pipe could wait forever for a buffered
  // line.
  std::cout << json{{"origin", relay.origin()}, {"hosts", relay.hostPattern()}, {"ca", ca}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto c = json::parse(line, nullptr, false);
    json out;
    try {
      // Text that is not JSON parses to a discarded value, which is no object, so it too gets its
      // one answer line.
      out = c.is_object() ? state->command(c) : json{{"error", "not a JSON object"}};
    } catch (const json::exception& e) {
      out = {{"error", e.what()}};
    }
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
