#include "tandem/local_api.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "tandem/api_checks.h"

namespace tandem {
namespace {

namespace asio = net::http::asio;
namespace bhttp = net::http::bhttp;
using namespace boost::asio::experimental::awaitable_operators;
using net::http::Exchange;
using net::http::Response;

constexpr std::size_t kSmallBodyLimit = 1024;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

bool isRelayAction(const std::string& a) {
  return a == "pair" || a == "pull" || a == "publish" || a == "devices" || a == "revoke" || a == "privacy" ||
         a == "close";
}

std::optional<std::string_view> headerOf(const Exchange& ex, std::string_view name) {
  auto it = ex.header().find(name);
  if (it == ex.header().end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

Response text(const Exchange& ex, unsigned status, std::string_view message) {
  return net::http::textResponse(ex, static_cast<bhttp::status>(status), message);
}

Response json(const Exchange& ex, unsigned status, std::string body) {
  Response res{static_cast<bhttp::status>(status), ex.header().version()};
  res.set(bhttp::field::content_type, "application/json");
  res.body() = std::move(body);
  return res;
}

// The request's own context, also ended when the host context (the relay's stop) is cancelled.
net::ContextPtr requestContext(Exchange& ex, const net::ContextPtr& stop, net::Context::Hook& hook) {
  auto ctx = ex.context->child();
  std::weak_ptr<net::Context> weak = ctx;
  hook = stop->onCancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return ctx;
}

// Runs beside a relay call: when the page gives up on the request (its connection closes), the
// call is cancelled rather than left to run out its time. Never finishes first on its own; the
// call's completion cancels it.
asio::awaitable<void> watchClient(Exchange& ex, net::ContextPtr ctx) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (ex.bodyDone && ex.buffer.size() == 0) {
    auto [ec, n] = co_await ex.stream.async_read_some(ex.buffer.prepare(512), noThrow);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    if (!ec)
      ex.buffer.commit(n);  // the next request arrived early; it stays for the server loop
    else
      ctx->cancel();
  }
  asio::steady_timer forever(ex.stream.get_executor(), asio::steady_timer::time_point::max());
  co_await forever.async_wait(noThrow);
}

class LocalApi : public std::enable_shared_from_this<LocalApi> {
 public:
  LocalApi(std::shared_ptr<TandemManager> manager, std::string previewOrigin)
      : manager_(std::move(manager)),
        previewOrigin_(std::move(previewOrigin)),
        localhostOrigin_(api::localhostTwin(previewOrigin_)) {}

  asio::awaitable<Response> handle(Exchange& ex) {
    api::GuardInput in{std::string_view(ex.header().method_string().data(), ex.header().method_string().size()),
                       headerOf(ex, "X-Korvel"), headerOf(ex, "Sec-Fetch-Site"), headerOf(ex, "Origin")};
    if (!api::guardPasses(in, previewOrigin_, localhostOrigin_)) co_return text(ex, 403, "Forbidden");
    auto target = ex.header().target();
    auto action = api::actionOf(std::string_view(target.data(), target.size())).value_or("");

    if (action == "status") {
      auto lock = co_await manager_->lock();
      bool configured = manager_->current(lock) != nullptr;
      bool available = manager_->available();
      lock.release();
      co_return json(ex, 200, api::statusAnswer(available, configured));
    }
    if (action == "enable" || action == "reconnect") {
      bool enabling = action == "enable";
      auto body = co_await net::http::readBody(ex, kSmallBodyLimit);
      if (enabling && (!body || !api::hasConsent(*body))) co_return text(ex, 400, "Explicit consent required");
      if (!enabling && (!body || !api::hasReconnectConfirmation(*body)))
        co_return text(ex, 400, "Explicit reconnect confirmation required");
      net::Context::Hook hook;
      auto ctx = requestContext(ex, manager_->context(), hook);
      auto answer = co_await (enrol(ex, ctx, enabling) || watchClient(ex, ctx));
      co_return std::get<0>(std::move(answer));
    }

    auto lock = co_await manager_->lock();
    auto relay = manager_->current(lock);
    // Closing the workspace keeps mu until it has answered, so it never races an enrolment; every
    // other call lets go at once, so a long wait never blocks the dialog.
    if (action != "close") lock.release();
    co_return co_await relayHandle(ex, std::move(relay), action);
  }

 private:
  asio::awaitable<Response> enrol(Exchange& ex, net::ContextPtr ctx, bool enabling) {
    auto lock = co_await manager_->lock();
    // Kept apart: g++ 12 destroys the result twice when co_await sits in a conditional expression.
    korvel::Result<void> done;
    if (enabling)
      done = co_await manager_->enable(lock, ctx);
    else
      done = co_await manager_->reconnect(lock, ctx);
    if (!done)
      co_return text(ex, 503, enabling ? "Customer Tandem enrollment unavailable"
                                       : "Tandem reconnect unavailable; old credential retained");
    co_return json(ex, 200, api::configuredAnswer());
  }

  asio::awaitable<Response> relayHandle(Exchange& ex, RelayPtr relay, std::string action) {
    if (!relay) co_return text(ex, 503, "Tandem preview is not configured");
    auto body = co_await net::http::readBody(ex, kRelayAnswerLimit);
    if (!body || !api::isJSON(*body)) co_return text(ex, 400, "Invalid request");
    net::Context::Hook hook;
    auto ctx = requestContext(ex, relay->stop(), hook);
    // Only the calls that can last (the wait, and close, which holds mu) watch for a page that
    // gives up; for the quick ones the watch would cost more than it saves.
    if (action != "wait" && action != "close") co_return co_await relayCall(ex, relay, action, std::move(*body), ctx);
    auto answer = co_await (relayCall(ex, relay, action, std::move(*body), ctx) || watchClient(ex, ctx));
    co_return std::get<0>(std::move(answer));
  }

  asio::awaitable<Response> relayCall(Exchange& ex, RelayPtr relay, std::string action, std::string body,
                                      net::ContextPtr ctx) {
    if (action == "wait") {
      auto since = api::waitSince(body);
      if (!since) co_return text(ex, 400, "Invalid version");
      auto waited = co_await relay->wait(ctx, *since);
      if (waited.error) co_return text(ex, 502, "Notification interrupted");
      co_return json(ex, 200, api::versionAnswer(waited.version));
    }
    if (!isRelayAction(action)) co_return text(ex, 404, "404 page not found");

    bool get = action == "pull" || action == "devices" || action == "privacy";
    // Arguments are named first: g++ 12 mishandles temporaries of a co_await's operand.
    std::string method = get ? "GET" : "POST";
    std::string path = "/api/desktop/" + action;
    std::optional<std::string> sent;
    if (!get) sent = std::move(body);
    auto answer = co_await relay->request(ctx, method, path, std::move(sent));
    if (!answer) co_return text(ex, 502, "Tandem relay unavailable");
    if (answer->bodyError || answer->bodyTooLarge || answer->status < 100 || !api::isJSON(answer->body))
      co_return text(ex, 502, "Invalid relay response");
    if (answer->status != 200) co_return json(ex, answer->status, std::move(answer->body));
    if (action == "pair") {
      auto pairing = api::pairingAnswer(answer->body, relay->key());
      if (!pairing) co_return text(ex, 502, "Invalid pairing response");
      co_return json(ex, 200, std::move(*pairing));
    }
    co_return json(ex, 200, std::move(answer->body));
  }

  std::shared_ptr<TandemManager> manager_;
  std::string previewOrigin_;
  std::string localhostOrigin_;
};

}  // namespace

server::TandemApi localApi(std::shared_ptr<TandemManager> manager, std::string previewOrigin) {
  auto api = std::make_shared<LocalApi>(std::move(manager), std::move(previewOrigin));
  return [api](Exchange& ex) -> asio::awaitable<Response> { return api->handle(ex); };
}

}  // namespace tandem
