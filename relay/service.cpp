/*
 * Turns one request into one reply without touching the network: the path's prefix picks the
 * handler, and storage supplies the facts. A caller that presents a token or credential is first
 * resolved into an Access, whose status, workspace id and version steer the rest of the call.
 * Handlers return a finished error reply at the first step that fails, so the order of their
 * checks decides which status a client sees. A new secret goes out in the reply that creates it,
 * while storage is given its digest. Calls share the storage, the settings and the in-process rate
 * limiter.
 */
#include "relay/service.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/logger.h"
#include "relay/messages.h"
#include "relay/secrets.h"
#include "tandem/key.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
namespace msg = messages;

// Budgets: a desktop enrols once; a phone pairs once; a person captures and ticks by hand.
constexpr RateLimiter::Budget kEnrolPerAddress{20, 3600s};
constexpr RateLimiter::Budget kPairPerAddress{10, 60s};
// Serves two separate counts, keyed "code:" for making pairing codes and "pair:" for spending
// them, so 20 codes made in an hour leave the 20 attempts at using one untouched.
constexpr RateLimiter::Budget kPairPerWorkspace{20, 3600s};
constexpr RateLimiter::Budget kWritesPerAddress{120, 60s};
constexpr RateLimiter::Budget kWritesPerWorkspace{600, 60s};

Reply json(unsigned status, std::string body) { return Reply{status, std::move(body)}; }
Reply error(unsigned status, std::string_view reason) { return Reply{status, msg::errorAnswer(reason)}; }
Reply unauthorized() { return error(401, "unauthorized"); }
Reply gone() { return error(410, "closed"); }
Reply notFound() { return error(404, "not found"); }
Reply badRequest() { return error(400, "invalid request"); }
Reply tooMany(int retryAfter, std::string_view reason = "rate limited") {
  Reply r = error(429, reason);
  r.retryAfter = retryAfter;
  return r;
}

// The error is logged (it names no secret or task data); the client learns only that it failed.
Reply storageFailure(const korvel::Error& e) {
  net::logger::line("relay: " + e.message);
  return error(500, "storage unavailable");
}

// Goes by what follows the last dot, with case as written: "app.min.js" counts as "js", while
// "APP.JS" and a name without a dot fall through to plain text.
std::string contentTypeOf(std::string_view name) {
  auto dot = name.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "webmanifest") return "application/manifest+json";
  if (ext == "json") return "application/json";
  return "text/plain; charset=utf-8";
}

// Passes "app-1.js" and refuses ".env", "a b.js" and the empty name. loadPage() skips whatever
// fails here, so such a file is missing from the map it returns.
bool isPageName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

}  // namespace

// The view points into the caller's string, so the request has to outlive the token taken from it.
// The scheme must match in case and spacing; a bare "Bearer " gives an empty token, not nullopt.
std::optional<std::string_view> bearer(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  std::string_view v(*authorization);
  if (v.size() < 7 || v.substr(0, 7) != "Bearer ") return std::nullopt;
  return v.substr(7);
}

Service::Service(Storage& storage, ServiceSettings settings) : storage_(storage), settings_(std::move(settings)) {}

std::int64_t Service::now() const {
  if (settings_.clock) return settings_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Service::allowed(const std::string& key, RateLimiter::Budget budget, int& retryAfter) {
  if (!settings_.rateLimits) return true;
  // Budgets the storage keeps hold across every relay on its database; without them, or while
  // the database fails, this process's own serve.
  if (auto shared = storage_.takeRequest(key, budget.burst, budget.period.count()); shared && *shared) {
    // retryAfter is written on refusal alone, so callers start it at 0 and read it only when this
    // returns false.
    if (!(*shared)->allowed) retryAfter = (*shared)->retryAfter;
    return (*shared)->allowed;
  }
  // The limiter is given its own clock's time, so a clock set in the settings moves expiry times
  // but not these budgets.
  return limiter_.allow(key, budget, RateLimiter::Clock::now(), &retryAfter);
}

// The match is exact: publish, which carries a whole snapshot, may send 2 MiB, and other paths 8
// KiB.
std::size_t Service::bodyLimit(std::string_view path) {
  return path == "/api/desktop/publish" ? kPublishBodyLimit : kBodyLimit;
}

Access Service::desktop(std::string_view token) {
  Access a;
  // Access starts as 401, so each plain return of it is a refusal. Malformed tokens stop here and
  // cost no storage call.
  if (!tandem::hasTokenForm(token)) return a;
  // The first 32 characters of a token are the workspace id; the row is found by them, and the
  // whole token is then checked against the digest.
  auto ws = storage_.workspace(std::string(token.substr(0, 32)));
  if (!ws) {
    // Called for its log line; the reply it builds is dropped, because the caller makes its own
    // from status 500.
    storageFailure(ws.error());
    a.status = 500;
    return a;
  }
  if (!*ws || !secrets::matches(token, (*ws)->tokenDigest)) return a;
  a.status = 200;
  a.workspaceId = (*ws)->id;
  a.version = (*ws)->version;
  // A closed workspace still answers 200 here, so the desktop can list privacy facts or reconnect
  // afterwards. Callers that need an open one must test closed themselves.
  a.closed = (*ws)->closed;
  return a;
}

Access Service::phone(std::string_view credential) {
  Access a;
  if (!tandem::hasTokenForm(credential)) return a;
  auto device = storage_.device(std::string(credential.substr(0, 32)));
  if (!device) {
    storageFailure(device.error());
    a.status = 500;
    return a;
  }
  // Revocation is tested before the workspace is read, so a revoked phone gets 401 even if its
  // workspace has been closed as well.
  if (!*device || (*device)->revoked) return a;
  auto ws = storage_.workspace((*device)->workspaceId);
  if (!ws) {
    storageFailure(ws.error());
    a.status = 500;
    return a;
  }
  if (!*ws) return a;
  // A closed workspace has dropped every phone credential, so there is nothing left to check:
  // the device id (random, known only to its phone) is enough to learn that it is closed.
  if ((*ws)->closed) {
    a.status = 410;
    a.closed = true;
    return a;
  }
  if (!secrets::matches(credential, (*device)->credentialDigest)) return a;
  a.status = 200;
  a.workspaceId = (*ws)->id;
  a.deviceId = (*device)->id;
  a.version = (*ws)->version;
  return a;
}

Reply Service::handle(const Request& r) {
  std::string_view path(r.path);
  auto under = [&](std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; };
  if (under("/api/customer/")) return customer(r);
  // 13 and 11 are the lengths of "/api/desktop/" and "/api/phone/"; changing a prefix means
  // changing its number too.
  if (under("/api/desktop/")) return desktopCall(r, path.substr(13));
  if (under("/api/phone/")) return phoneCall(r, path.substr(11));
  if (under("/api/")) return notFound();
  return pageFile(r);
}

Reply Service::customer(const Request& r) {
  bool enrol = r.path == "/api/customer/enroll";
  if (!enrol && r.path != "/api/customer/reconnect") return notFound();
  if (r.method != "POST") return error(405, "method not allowed");
  int retry = 0;
  // Counted before the token is looked at, so failed reconnects use up the budget as well.
  // Enrolling and reconnecting draw on the same 20 an hour for an address.
  if (!allowed("enrol:" + r.address, kEnrolPerAddress, retry)) return tooMany(retry);

  std::optional<Access> old;
  if (!enrol) {
    auto token = bearer(r.authorization);
    if (!token) return unauthorized();
    // closed is not tested, so the token of a closed workspace can still be used to reconnect.
    old = desktop(*token);
    if (old->status != 200) return old->status == 500 ? error(500, "storage unavailable") : unauthorized();
    if (msg::confirmation(r.body) != "RECONNECT") return badRequest();
  } else if (!msg::isObject(r.body)) {
    return badRequest();
  }

  // Each attempt draws a fresh id and token. A failed transaction has been rolled back, so trying
  // again leaves no half-made workspace behind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto id = secrets::newId();
    if (!id) return error(500, "random source unavailable");
    auto token = secrets::newSecret(*id);
    if (!token) return error(500, "random source unavailable");
    auto stored = enrol ? storage_.enroll(*id, secrets::digest(*token), now())
                        : storage_.reconnect(old->workspaceId, *id, secrets::digest(*token), now());
    if (stored) return json(200, msg::enrolAnswer(*id, *token));
    // Only a drawn id that exists already is worth another try; 128 random bits make it a
    // storage failure in practice.
    if (attempt == 2) return storageFailure(stored.error());
  }
  // The third failure returns inside the loop; this line gives the function a value on the path
  // after it.
  return error(500, "storage unavailable");
}

Reply Service::desktopCall(const Request& r, std::string_view action) {
  struct Route {
    std::string_view action, method;
  };
  static constexpr Route routes[] = {{"pull", "GET"},    {"publish", "POST"}, {"pair", "POST"},  {"devices", "GET"},
                                     {"revoke", "POST"}, {"privacy", "GET"},  {"close", "POST"}};
  // The route is found first but its method is checked after the token: an unknown action gets
  // 404, a known one without a valid token 401, and only an authenticated caller sees 405.
  const Route* route = nullptr;
  for (const auto& candidate : routes)
    if (candidate.action == action) route = &candidate;
  if (!route) return notFound();
  auto token = bearer(r.authorization);
  if (!token) return unauthorized();
  Access a = desktop(*token);
  if (a.status == 500) return error(500, "storage unavailable");
  if (a.status != 200) return unauthorized();
  if (r.method != route->method) return error(405, "method not allowed");
  const std::string& ws = a.workspaceId;

  if (action == "pull") {
    if (a.closed) return gone();
    // The version was read before the operations: an operation added in between comes with an
    // older version, so the desktop's publish answer differs from it and the desktop pulls again.
    auto ops = storage_.pendingOperations(ws, msg::kPullBudget);
    if (!ops) return storageFailure(ops.error());
    return json(200, msg::pullAnswer(*ops, a.version, a.version));
  }
  if (action == "publish") {
    if (a.closed) return gone();
    auto p = msg::publish(r.body);
    if (!p) return error(400, p.error());
    auto result = storage_.publish(ws, p->baseRevision, p->snapshotJson, p->acknowledged);
    if (!result) return storageFailure(result.error());
    // The workspace can close between the token check and this transaction, so storage tests it
    // again and the answer is still 410.
    if (result->outcome == PublishOutcome::closed) return gone();
    return json(200, msg::versionAnswer(result->version));
  }
  if (action == "pair") {
    if (a.closed) return gone();
    int retry = 0;
    if (!allowed("code:" + ws, kPairPerWorkspace, retry)) return tooMany(retry);
    auto code = secrets::newSecret(ws);
    if (!code) return error(500, "random source unavailable");
    // The code expires 300 seconds from now. Its digest is stored and the code itself goes only
    // into the answer, so a lost code cannot be read back, just replaced by a new one.
    auto stored = storage_.createPairingCode(ws, secrets::digest(*code), now() + kPairingSeconds);
    if (!stored) return storageFailure(stored.error());
    return json(200, msg::pairAnswer(*code, kPairingSeconds));
  }
  if (action == "devices") {
    auto list = storage_.devices(ws);
    if (!list) return storageFailure(list.error());
    return json(200, msg::devicesAnswer(*list));
  }
  if (action == "revoke") {
    auto device = msg::deviceIdOf(r.body);
    if (!device) return badRequest();
    auto revoked = storage_.revokeDevice(ws, *device);
    if (!revoked) return storageFailure(revoked.error());
    // Covers an id that belongs to another workspace, one already revoked, and devices of a closed
    // workspace, whose digests are blank.
    if (!*revoked) return error(404, "unknown device");
    return json(200, "{\"revoked\":true}");
  }
  if (action == "privacy") {
    // Read again because Access carries no pending count. This works on a closed workspace too.
    auto w = storage_.workspace(ws);
    if (!w) return storageFailure(w.error());
    if (!*w) return unauthorized();
    return json(200, msg::privacyAnswer((*w)->closed, (*w)->pending));
  }
  // close
  auto confirmation = msg::confirmation(r.body);
  // Force is what lets a close discard operations the desktop has not acknowledged. With 3
  // pending, "DELETE" answers 409 and "DELETE INCLUDING UNSYNCED" goes through; closing a closed
  // workspace succeeds again.
  bool force = confirmation == "DELETE INCLUDING UNSYNCED";
  if (!force && confirmation != "DELETE") return badRequest();
  auto closed = storage_.close(ws, force);
  if (!closed) return storageFailure(closed.error());
  if (*closed == CloseOutcome::pending) return error(409, "pending phone changes");
  if (*closed == CloseOutcome::unknown) return unauthorized();
  return json(200, msg::closedAnswer());
}

Reply Service::phoneCall(const Request& r, std::string_view action) {
  int retry = 0;
  if (action == "pair") {
    if (r.method != "POST") return error(405, "method not allowed");
    if (!allowed("pair:" + r.address, kPairPerAddress, retry)) return tooMany(retry);
    auto p = msg::pairRequest(r.body);
    if (!p) return badRequest();
    // Codes are made from the workspace id, so their first 32 characters group attempts by
    // workspace, whichever address they come from, and before the code is looked up.
    if (!allowed("pair:" + p->code.substr(0, 32), kPairPerWorkspace, retry)) return tooMany(retry);
    auto id = secrets::newId();
    if (!id) return error(500, "random source unavailable");
    auto credential = secrets::newSecret(*id);
    if (!credential) return error(500, "random source unavailable");
    // The workspace id and pairing time stay unset here; consumePairingCode() takes the first from
    // the code's row and the second from now().
    Device d;
    d.id = *id;
    d.credentialDigest = secrets::digest(*credential);
    d.name = p->name;
    auto paired = storage_.consumePairingCode(secrets::digest(p->code), d, now());
    if (!paired) return storageFailure(paired.error());
    // Unknown, expired and already used codes share this one answer, so the phone cannot tell
    // which it was.
    if (paired->outcome != PairOutcome::paired) return error(403, "pairing code unusable");
    return json(200, msg::pairedAnswer(*id, *credential, paired->workspaceId));
  }
  bool snapshot = action == "snapshot", ops = action == "ops";
  if (!snapshot && !ops) return notFound();
  auto credential = bearer(r.authorization);
  if (!credential) return unauthorized();
  Access a = phone(*credential);
  if (a.status == 500) return error(500, "storage unavailable");
  if (a.status == 410) return gone();
  if (a.status != 200) return unauthorized();
  if (r.method != (snapshot ? "GET" : "POST")) return error(405, "method not allowed");

  if (snapshot) {
    auto s = storage_.snapshot(a.workspaceId);
    if (!s) return storageFailure(s.error());
    // The snapshot and the pending list are read in separate transactions, both after a.version. A
    // change in between is sent with the older version, so the phone can still see that the
    // version has moved.
    auto pending = storage_.pendingOf(a.workspaceId, a.deviceId);
    if (!pending) return storageFailure(pending.error());
    return json(200, msg::snapshotAnswer(*s, a.version, *pending));
  }
  // The address budget comes first and, when it refuses, the workspace's is left unspent. One
  // address gets 120 writes a minute, all addresses of a workspace together 600.
  if (!allowed("write:" + r.address, kWritesPerAddress, retry) ||
      !allowed("write:" + a.workspaceId, kWritesPerWorkspace, retry))
    return tooMany(retry);
  auto op = msg::phoneOperation(r.body);
  if (!op) return error(400, op.error());
  auto added = storage_.addOperation(a.workspaceId, Operation{op->opId, a.deviceId, op->payload}, now());
  if (!added) return storageFailure(added.error());
  // A duplicate is answered with 200 like a new operation, only marked, so a phone that lost the
  // first answer can send the same operation id again.
  switch (added->outcome) {
    case AddOutcome::closed:
      return gone();
    case AddOutcome::full:
      return tooMany(60, "too many pending operations");
    case AddOutcome::duplicate:
    case AddOutcome::added:
      break;
  }
  return json(200, msg::addedAnswer(op->opId, added->version, added->outcome == AddOutcome::duplicate));
}

// Files come from the map in memory, looked up by their exact name, so a request path is not used
// to open anything on disk.
Reply Service::pageFile(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return error(405, "method not allowed");
  std::string name = r.path == "/" ? "index.html" : r.path.substr(1);
  if (settings_.page.empty()) return Reply{503, "The phone page is not installed\n", "text/plain; charset=utf-8"};
  auto it = settings_.page.find(name);
  if (it == settings_.page.end()) return Reply{404, "Not found\n", "text/plain; charset=utf-8"};
  Reply reply{200, it->second.bytes, it->second.contentType};
  reply.page = true;
  return reply;
}

std::map<std::string, PageFile> loadPage(const std::string& folder) {
  std::map<std::string, PageFile> out;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec and gives an empty range, hence an empty
  // map, which pageFile() answers with 503.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || !isPageName(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) continue;
    out[name] = PageFile{contentTypeOf(name), bytes.str()};
  }
  return out;
}

}  // namespace relay
