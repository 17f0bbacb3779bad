/*
 * Loads a stored key at construction and later trades one HTTPS request for a new one. enable and
 * reconnect check their preconditions and then share enroll, which sends the request, checks the
 * answer, saves the key and puts the resulting relay into p_. That assignment comes last, so an
 * early return on failure leaves p_ as it was. Callers keep the lock for the whole await, because
 * p_ is tested before the network call and written after it.
 */
#include "tandem/manager.h"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "net/json.h"
#include "tandem/key_file.h"

namespace tandem {

namespace asio = boost::asio;

constexpr std::size_t kEnrolmentAnswerLimit = 8192;

TandemManager::TandemManager(std::filesystem::path dir, net::ContextPtr ctx, TandemOptions options)
    : dir_(std::move(dir)), ctx_(std::move(ctx)), options_(std::move(options)) {
  if (auto tls = systemTlsConnector()) tls_ = *tls;
  // The parameters are already moved from here, so the members are passed. A failed load is
  // recorded in loadError_ instead of being thrown.
  auto loaded = loadTandemKey(dir_, ctx_, options_.relay, options_.timings);
  p_ = loaded.relay;
  loadError_ = loaded.failed;
}

// The namespace qualifier is needed: a plain keyPath(dir_) would find this member, which takes no
// argument.
std::filesystem::path TandemManager::keyPath() const { return tandem::keyPath(dir_); }

RelayPtr TandemManager::current(const Lock& held) const {
  (void)held;
  return p_;
}

asio::awaitable<korvel::Result<void>> TandemManager::enable(const Lock& held, net::ContextPtr ctx) {
  if (p_) co_return korvel::Result<void>{};
  // A key file that failed to load blocks enrolment before anything is sent, so saveTandemKey does
  // not run over that file.
  if (!available()) co_return korvel::fail("Tandem enrollment unavailable");
  std::string body = "{}";
  co_return co_await enroll(held, std::move(ctx), "/api/customer/enroll", std::nullopt, std::move(body), nullptr);
}

asio::awaitable<korvel::Result<void>> TandemManager::reconnect(const Lock& held, net::ContextPtr ctx) {
  if (!p_) co_return korvel::fail("Tandem is not enrolled");
  // enroll sends to the configured origin, so this check keeps the token of a key bound elsewhere
  // from going there.
  if (p_->key().origin != options_.relay.origin) co_return korvel::fail("Workspace origin mismatch");
  auto current = p_;  // kept alive for the comparison even though enroll replaces p_
  nlohmann::json body;
  body["confirmation"] = "RECONNECT";
  std::string text = net::dumpJson(body);
  std::optional<std::string> bearer = current->key().token;
  co_return co_await enroll(held, std::move(ctx), "/api/customer/reconnect", std::move(bearer), std::move(text),
                            &current->key());
}

asio::awaitable<korvel::Result<void>> TandemManager::enroll(const Lock& held, net::ContextPtr ctx, std::string_view path,
                                                            std::optional<std::string> bearer, std::string body,
                                                         const TandemKey* replacing) {
  (void)held;
  auto origin = HttpsOrigin::parse(options_.relay.origin);
  if (!origin || !tls_) co_return korvel::fail("Tandem enrollment connection unavailable");
  HttpsClient client(*origin, tls_, options_.timings.enrolment);

  HttpRequest request{"POST", std::string(path), {}, std::move(body)};
  request.headers.emplace_back("Content-Type", "application/json");
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  auto answer = co_await client.send(std::move(ctx), std::move(request), kEnrolmentAnswerLimit);
  if (!answer) co_return korvel::fail("Tandem enrollment connection unavailable");
  // Status is judged before the body: a 401 with a broken body still reports "not authorized".
  if (answer->status != 200) co_return korvel::fail("Tandem enrollment not authorized");
  if (answer->bodyError || answer->bodyTooLarge) co_return korvel::fail("Invalid relay response");

  auto j = net::parseJson(answer->body);
  if (j.is_discarded() || !j.is_object()) co_return korvel::fail("Invalid relay response");
  TandemKey key;
  using Member = std::pair<const char*, std::string*>;
  // A missing or null member leaves its field empty and the loop goes on; a number such as
  // "token":1 ends the enrolment. Other members are ignored.
  for (auto [name, field] : {Member{"token", &key.token}, Member{"workspaceId", &key.workspaceId}}) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) co_return korvel::fail("Invalid relay response");
    *field = it->get<std::string>();
  }
  key.origin = options_.relay.origin;  // enrolment always binds to the configured relay

  // One match is enough: a fresh token for the old workspace is refused too.
  if (replacing && (key.workspaceId == replacing->workspaceId || key.token == replacing->token))
    co_return korvel::fail("Closed workspace cannot be reused");

  auto saved = saveTandemKey(dir_, key, ctx_, options_.relay, options_.timings);
  if (!saved) co_return korvel::fail(saved.error());
  p_ = *saved;
  co_return korvel::Result<void>{};
}

std::shared_ptr<TandemManager> newTandemManager(std::filesystem::path dataDir, net::ContextPtr hostContext,
                                                TandemOptions options) {
  return std::make_shared<TandemManager>(std::move(dataDir), std::move(hostContext), std::move(options));
}

}  // namespace tandem
