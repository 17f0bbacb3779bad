/*
 * Talks to the Tandem relay through two HTTPS clients, one for authenticated requests and one for
 * the notification socket. wait() first tries waitSocket() within a time window; if the socket
 * fails instead of staying quiet, it pauses and asks once through request(). Loading and saving
 * both build the relay with parseTandemKey(), so a key meets the same checks in both directions.
 * Contexts carry cancellation, and hooks on them cut short a sleep or close a stream.
 */
#include "tandem/relay.h"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tandem/crypto.h"
#include "tandem/key_file.h"
#include "tandem/websocket.h"

namespace tandem {
namespace {

namespace asio = boost::asio;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The long poll's answer: the first JSON value of what was read, which must be an object whose
// `version` is an integer of at least 0.
std::optional<std::int64_t> longPollVersion(const std::string& body) {
  try {
    std::istringstream in(body);
    nlohmann::json j;
    in >> j;
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("version");
    if (it == j.end()) return std::nullopt;
    // The range is checked before the cast: 9223372036854775808, one above INT64_MAX, gives
    // nullopt. A fraction such as 7.0 is no integer to the parser and is refused as well.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0)
      return it->get<std::int64_t>();
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

// Sleeps for the given time, or less when ctx ends first.
asio::awaitable<void> pause(net::ContextPtr ctx, milliseconds length) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, length);
  std::weak_ptr<asio::steady_timer> weak = timer;
  auto hook = ctx->onCancel([weak, ex] {
    // cancel() is posted to the coroutine's executor, not called in the thread that ends the
    // context, because a timer must not be used from two threads at once.
    asio::post(ex, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });
  co_await timer->async_wait(noThrow);
}

}  // namespace

// stopHook_ is declared last, so client_ and stop_ exist when it is set up; it must use the
// member, as the parameter has been moved from. ws_ gets no time limit because wait() bounds the
// socket through its context.
TandemRelay::TandemRelay(TandemKey key, HttpsOrigin origin, std::shared_ptr<TlsConnector> tls, net::ContextPtr stop,
                         TransportTimings timings)
    : key_(std::move(key)),
      client_(origin, tls, timings.request, true),
      ws_(origin, tls, std::nullopt),
      stop_(std::move(stop)),
      timings_(timings),
      stopHook_(stop_->onCancel(client_.idleCloser())) {}

asio::awaitable<korvel::Result<HttpResponse>> TandemRelay::request(net::ContextPtr ctx, std::string_view method,
                                                                   std::string_view path,
                                                                std::optional<std::string> body,
                                                                std::size_t bodyLimit) const {
  HttpRequest r{std::string(method), std::string(path), {{"Authorization", "Bearer " + key_.token}}, std::move(body)};
  if (method == "POST") {
    r.headers.emplace_back("Content-Type", "application/json");
    if (!r.body) r.body.emplace();
  }
  co_return co_await client_.send(std::move(ctx), std::move(r), bodyLimit);
}

asio::awaitable<TandemRelay::WaitResult> TandemRelay::wait(net::ContextPtr ctx, std::int64_t since) const {
  auto socketCtx = ctx->withTimeout(timings_.socketWindow);
  auto notified = co_await waitSocket(socketCtx, since);
  if (notified) co_return WaitResult{*notified, std::nullopt};
  // The caller's context is tested before the socket's own: its end is an error, while an ended
  // window only means quiet. With since = 7 and nothing heard for the default 50 seconds, the
  // result is version 7 and no error.
  if (ctx->cancelled()) co_return WaitResult{since, contextError(*ctx)};
  if (socketCtx->cancelled()) co_return WaitResult{since, std::nullopt};  // quiet for the whole window

  // The socket could not be opened or broke off: pause, then ask once through the long poll.
  co_await pause(ctx, timings_.fallbackPause);
  if (ctx->cancelled()) co_return WaitResult{since, contextError(*ctx)};
  std::string path = "/api/wait?since=" + std::to_string(since);
  auto answer = co_await request(ctx, "GET", path, std::nullopt, kLongPollLimit);
  if (!answer) co_return WaitResult{since, answer.error()};
  // A 200 without a usable version falls through to the same error as any other status.
  if (answer->status == 200)
    if (auto version = longPollVersion(answer->body)) co_return WaitResult{*version, std::nullopt};
  co_return WaitResult{since, korvel::Error::make("Version check failed")};
}

asio::awaitable<korvel::Result<std::int64_t>> TandemRelay::waitSocket(net::ContextPtr ctx, std::int64_t since) const {
  auto nonce = crypto::randomBytes(16);
  if (!nonce) co_return korvel::fail(nonce.error());
  // Kept outside the request, which is moved away below, because the relay's accept value is
  // checked against the same key.
  auto handshakeKey = crypto::base64(*nonce);
  // The token travels only as the second offered subprotocol: browsers' WebSocket API cannot send
  // an Authorization header, and the relay reads it from there for every client alike.
  HttpRequest upgrade{"GET",
                      "/api/events",
                      {{"Upgrade", "websocket"},
                       {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", handshakeKey},
                       {"Sec-WebSocket-Protocol", "korvel-v1, auth." + key_.token}},
                      std::nullopt};
  auto opened = co_await ws_.open(ctx, std::move(upgrade));
  if (!opened) co_return korvel::fail(opened.error());
  std::shared_ptr<TlsStream> stream = std::move(opened->stream);
  std::weak_ptr<TlsStream> weak = stream;
  // Closing the stream ends a read that is still waiting; the weak pointer keeps the hook from
  // prolonging the stream's life.
  auto hook = ctx->onCancel([weak] {
    if (auto s = weak.lock()) s->close();
  });

  const auto& answer = opened->response;
  auto upgradeHeader = answer.header("Upgrade");
  auto accept = answer.header("Sec-WebSocket-Accept");
  auto protocol = answer.header("Sec-WebSocket-Protocol");
  if (answer.status != 101 || !upgradeHeader || !equalsIgnoringCase(*upgradeHeader, "websocket") || !accept ||
      *accept != websocket::acceptValue(handshakeKey) || !protocol || *protocol != "korvel-v1")
    co_return korvel::fail("Invalid notification upgrade");

  websocket::NotificationReader reader(since);
  // Bytes that arrived with the response head already belong to the frame stream. Without them a
  // version sent right after the 101 would be lost.
  std::string pending = std::move(opened->leftover);
  char chunk[websocket::kMaxPayload + 16];
  for (;;) {
    std::string_view view(pending);
    auto step = reader.next(view);
    // next() moves view past what it used: with 10 bytes pending and 3 left in view, 7 are
    // dropped. view is stale after the erase.
    pending.erase(0, pending.size() - view.size());
    switch (step.kind) {
      case websocket::Step::version:
        co_return step.value;
      case websocket::Step::error:
        co_return korvel::fail(step.text);
      // A WebSocket client must mask its frames with an unpredictable key, so each pong draws four
      // new random bytes.
      case websocket::Step::pong: {
        auto maskBytes = crypto::randomBytes(4);
        if (!maskBytes) co_return korvel::fail(maskBytes.error());
        std::array<std::uint8_t, 4> mask{};
        for (std::size_t i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>((*maskBytes)[i]);
        auto written = co_await stream->writeAll(websocket::pongFrame(step.text, mask));
        if (!written) co_return korvel::fail("Notification connection not writable");
        break;
      }
      case websocket::Step::needMore: {
        auto n = co_await stream->readSome(chunk, sizeof chunk);
        // After a cancellation the failed read is only a consequence of the hook's close, so the
        // context's error is reported.
        if (!n) co_return korvel::fail(ctx->cancelled() ? contextError(*ctx) : n.error());
        pending.append(chunk, *n);
        break;
      }
    }
  }
}

korvel::Result<RelayPtr> parseTandemKey(std::string_view json, net::ContextPtr stop, const RelaySettings& settings,
                                        const TransportTimings& timings) {
  auto key = checkTandemKey(json, settings);
  if (!key) return korvel::fail(key.error());
  auto origin = HttpsOrigin::parse(key->origin);
  if (!origin) return korvel::fail("Invalid Tandem origin");
  auto tls = systemTlsConnector();
  if (!tls) return korvel::fail(tls.error());
  return std::make_shared<const TandemRelay>(std::move(*key), std::move(*origin), std::move(*tls), std::move(stop),
                                             timings);
}

LoadedKey loadTandemKey(const std::filesystem::path& dataDir, net::ContextPtr stop, const RelaySettings& settings,
                        const TransportTimings& timings) {
  auto bytes = readKeyFile(dataDir);
  // A failed result is a load failure; a successful one without bytes means there is no key, which
  // is not.
  if (!bytes) return {nullptr, true};
  if (!*bytes) return {nullptr, false};
  auto plain = cryptKey(**bytes, false);
  if (!plain) return {nullptr, true};
  auto relay = parseTandemKey(*plain, std::move(stop), settings, timings);
  if (!relay) return {nullptr, true};
  return {*relay, false};
}

korvel::Result<RelayPtr> saveTandemKey(const std::filesystem::path& dataDir, const TandemKey& key, net::ContextPtr stop,
                                       const RelaySettings& settings, const TransportTimings& timings) {
  auto relay = parseTandemKey(tandemKeyJSON(key), std::move(stop), settings, timings);
  if (!relay) return korvel::fail(relay.error());
  // The key is stored as the checks returned it, not as the caller passed it, and the file is
  // written last, so a failure before that leaves it untouched.
  auto sealed = cryptKey(tandemKeyJSON((*relay)->key()), true);
  if (!sealed) return korvel::fail(sealed.error());
  auto written = writeKeyFile(dataDir, *sealed);
  if (!written) return korvel::fail(written.error());
  return relay;
}

}  // namespace tandem
