#include "core/core_service.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "core/assets.h"
#include "core/document_store.h"
#include "core/presentation.h"
#include "core/request_policy.h"
#include "core/save_order.h"
#include "core/stored_file.h"
#include "core/version.h"
#include "core/window_presence.h"
#include "net/http_server.h"
#include "net/io.h"
#include "net/json.h"
#include "net/logger.h"
#include "platform/clipboard.h"
#include "platform/folder_lock.h"
#include "platform/process.h"

namespace core {
namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
namespace bhttp = net::http::bhttp;
using net::http::Exchange;
using net::http::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
// Bodies of the small requests (preferences, and the empty ones of quit, claim and clipboard).
constexpr std::uint64_t smallBodyLimit = 64 * 1024;
// A save at least this large is written to its file while it arrives.
constexpr std::uint64_t streamedSave = 1024 * 1024;
constexpr int serviceThreads = 3;
constexpr std::size_t secretLimit = 256;
constexpr std::size_t secretMinimum = 32;
constexpr std::string_view lockFileName = "Korvel-Core.lock";

void log(std::string_view message) { net::logger::line(message); }

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

struct Core {
  Core(const CoreOptions& o, const WindowTimings& t, std::string s, asio::io_context& context)
      : options(o),
        timings(t),
        secret(std::move(s)),
        io(context),
        documents(o.dataFolder, log),
        presentation(o.dataFolder, assets::introVideo().size() >= 12, log) {}

  CoreOptions options;
  WindowTimings timings;
  const std::string secret;  // every request must carry it; never logged
  asio::io_context& io;
  // File writes, document checks and the clipboard tool run here, off the threads that serve.
  net::io::Blocking blocking{2};
  DocumentStore documents;
  PresentationStore presentation;
  WindowPresence windows;
  std::atomic<bool> exiting{false};
  std::atomic<bool> windowSeen{false};
};

// Every way out of a running core: waits for a store in progress (the document on disk is always
// one whole version), writes the reason to Startup.log and ends the process at once. Open streams
// and idle connections are simply closed by the kernel.
void exitCore(Core& core, int status, std::string_view why) {
  if (core.exiting.exchange(true)) return;
  auto frozen = core.documents.freeze();
  log(why);
  net::logger::closeFile();
  ::_exit(status);
}

// Runs fn on the blocking pool; awaiting the result resumes the caller on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(Core& core, F fn) {
  return core.blocking.run(std::move(fn));
}

// ---- answers -------------------------------------------------------------------------------

bool isHead(const Exchange& ex) { return ex.header().method() == bhttp::verb::head; }

void markHeaders(bhttp::response_header<>& h, bool api) {
  h.set("X-Content-Type-Options", "nosniff");
  h.set(bhttp::field::cache_control, api ? "no-store" : "no-cache");
}

asio::awaitable<void> sendText(Exchange& ex, bhttp::status status, std::string_view message,
                               std::string_view allow = {}) {
  auto res = net::http::textResponse(ex, status, message);
  markHeaders(res, true);
  if (!allow.empty()) res.set(bhttp::field::allow, allow);
  co_await net::http::writeResponse(ex, std::move(res));
}

asio::awaitable<void> sendNoContent(Exchange& ex) {
  net::http::Response res{bhttp::status::no_content, ex.header().version()};
  markHeaders(res, true);
  co_await net::http::writeResponse(ex, std::move(res));
}

// Sends bytes that outlive the write (embedded files, a document kept by the caller) without
// copying them; HEAD gets the same header with no body.
asio::awaitable<void> sendBytes(Exchange& ex, std::string_view type, std::string_view bytes, bool api) {
  bhttp::response<bhttp::span_body<const char>> res{bhttp::status::ok, ex.header().version()};
  res.set(bhttp::field::content_type, type);
  markHeaders(res, api);
  res.content_length(bytes.size());
  if (!isHead(ex)) res.body() = {bytes.data(), bytes.size()};
  res.keep_alive(ex.keepAlive && ex.bodyDone);
  if (!res.keep_alive()) ex.keepAlive = false;
  auto [ec, n] = co_await bhttp::async_write(ex.stream, res, noThrow);
  if (ec) ex.keepAlive = false;
}

// readBody, after telling a client that waits for it ("Expect: 100-continue") to send the body;
// one announced as too large is refused without that, unread.
asio::awaitable<std::expected<std::string, net::http::BodyError>> readLimited(
    Exchange& ex, std::uint64_t limit, const std::function<void(std::string_view)>& onPiece) {
  auto length = ex.contentLength();
  if (!ex.bodyDone && net::http::expectsContinue(ex.header()) && !(length && *length > limit))
    co_await net::http::sendContinue(ex.stream);
  co_return co_await net::http::readBody(ex, limit, onPiece);
}

asio::awaitable<std::expected<std::string, net::http::BodyError>> readLimited(Exchange& ex, std::uint64_t limit) {
  static const std::function<void(std::string_view)> noPieces;
  return readLimited(ex, limit, noPieces);
}

// Reads a body that only needs to be small (or absent); answers the refusal itself and returns
// nullopt when it cannot be had.
asio::awaitable<std::optional<std::string>> smallBody(Exchange& ex) {
  auto body = co_await readLimited(ex, smallBodyLimit);
  if (body) co_return std::move(*body);
  if (body.error() == net::http::BodyError::tooLarge)
    co_await sendText(ex, bhttp::status::payload_too_large, "Request body too large");
  else if (body.error() == net::http::BodyError::malformed)
    co_await sendText(ex, bhttp::status::bad_request, "Malformed request body");
  co_return std::nullopt;
}

asio::awaitable<bool> requireJson(Exchange& ex) {
  auto it = ex.header().find(bhttp::field::content_type);
  if (it != ex.header().end() && isJsonContentType(sv(it->value()))) co_return true;
  co_await sendText(ex, bhttp::status::unsupported_media_type, "Content-Type must be application/json");
  co_return false;
}

// ---- requests ------------------------------------------------------------------------------

asio::awaitable<void> quit(Core& core, Exchange& ex) {
  auto body = co_await smallBody(ex);
  if (!body) co_return;
  ex.keepAlive = false;
  co_await sendText(ex, bhttp::status::ok, "Korvel core is closing");
  exitCore(core, 0, "Quit requested; the core exits");
}

asio::awaitable<void> presentation(Core& core, Exchange& ex) {
  if (ex.header().method() == bhttp::verb::put) {
    if (!co_await requireJson(ex)) co_return;
    auto body = co_await smallBody(ex);
    if (!body) co_return;
    auto work = [&core, patch = std::move(*body)] { return core.presentation.update(patch); };
    auto updated = co_await offload(core, std::move(work));
    if (!updated) {
      if (updated.error().badRequest) {
        co_await sendText(ex, bhttp::status::bad_request, updated.error().message);
      } else {
        log("Could not store the startup preferences: " + updated.error().message);
        co_await sendText(ex, bhttp::status::internal_server_error, "Could not store the preferences");
      }
      co_return;
    }
    auto text = presentationJson(*updated, core.presentation.hasVideo());
    co_await sendBytes(ex, "application/json", text, true);
    co_return;
  }
  auto text = presentationJson(core.presentation.get(), core.presentation.hasVideo());
  co_await sendBytes(ex, "application/json", text, true);
}

asio::awaitable<void> startupClaim(Core& core, Exchange& ex) {
  auto body = co_await smallBody(ex);
  if (!body) co_return;
  bool play = co_await offload(core, [&core] { return core.presentation.claim(std::chrono::system_clock::now()); });
  co_await sendBytes(ex, "application/json", play ? R"({"play":true})" : R"({"play":false})", true);
}

asio::awaitable<void> startupVideo(Core& core, Exchange& ex) {
  if (!core.presentation.hasVideo()) {
    co_await sendText(ex, bhttp::status::not_found, "No intro video");
    co_return;
  }
  co_await sendBytes(ex, "video/mp4", assets::introVideo(), true);
}

asio::awaitable<void> readData(Core& core, Exchange& ex) {
  switch (core.documents.state()) {
    case DocumentStore::State::damaged:
      co_await sendText(ex, bhttp::status::internal_server_error,
                        "The stored workspace document is damaged; see Startup.log");
      co_return;
    case DocumentStore::State::empty:
      co_await sendBytes(ex, "application/json", "null", true);
      co_return;
    case DocumentStore::State::loaded:
      break;
  }
  auto bytes = core.documents.bytes();  // kept alive until the answer is written
  co_await sendBytes(ex, "application/json", bytes ? std::string_view(*bytes) : "null", true);
}

// A save that its page load must not store: 409, and which of the two reasons, for the page to act
// on (a superseded save is no failure; an overtaken page load stops saving).
asio::awaitable<void> sendRefusedSave(Exchange& ex, Verdict verdict) {
  const bool overtaken = verdict == Verdict::overtaken;
  auto res = net::http::textResponse(ex, bhttp::status::conflict,
                                     overtaken ? "Korvel was changed in another window"
                                               : "A newer save from this page is already stored");
  markHeaders(res, true);
  res.set(beast::string_view(saveHeader.data(), saveHeader.size()), overtaken ? "overtaken" : "superseded");
  co_await net::http::writeResponse(ex, std::move(res));
}

// The order of answers: 415 (type), 400 (a malformed revision), 409 (a revision already refused,
// decided before reading the body, since it stays refused), 413 and 400 (the body), and then the
// decision that counts, taken and recorded under the store's lock together with the write.
asio::awaitable<void> writeData(Core& core, Exchange& ex) {
  if (!co_await requireJson(ex)) co_return;
  std::optional<Revision> revision;
  const beast::string_view revisionName(revisionHeader.data(), revisionHeader.size());
  if (auto count = ex.header().count(revisionName); count > 0) {
    auto parsed = count == 1 ? parseRevision(sv(ex.header()[revisionName]))
                             : std::expected<Revision, std::string>(
                                   std::unexpect, std::string(revisionHeader) + " must be given once");
    if (!parsed) {
      co_await sendText(ex, bhttp::status::bad_request, parsed.error());
      co_return;
    }
    revision = std::move(*parsed);
    if (auto early = core.documents.admits(*revision); early != Verdict::accept) {
      co_await sendRefusedSave(ex, early);
      co_return;
    }
  }
  // A large document of known length goes to its file while it still arrives, so that writing and
  // flushing it overlap the receiving and the check instead of following them. The views the
  // writer is handed point into the body's string, which is only ever moved from here on.
  std::optional<net::FileWriter> streamed;
  if (auto length = ex.contentLength(); !ex.bodyDone && length && *length >= streamedSave && *length <= documentLimit) {
    auto begin = [&core] { return core.documents.beginFile(); };
    auto begun = co_await offload(core, std::move(begin));
    if (begun) streamed = std::move(*begun);
  }
  std::function<void(std::string_view)> onPiece;
  if (streamed) onPiece = [&streamed](std::string_view piece) { streamed->append(piece); };
  auto body = co_await readLimited(ex, documentLimit, onPiece);
  if (!body) {
    if (body.error() == net::http::BodyError::tooLarge)
      co_await sendText(ex, bhttp::status::payload_too_large, "Workspace document exceeds 256 MiB");
    else if (body.error() == net::http::BodyError::malformed)
      co_await sendText(ex, bhttp::status::bad_request, "Malformed request body");
    co_return;  // on a broken connection there is no one to answer
  }

  struct Outcome {
    bhttp::status status = bhttp::status::no_content;
    std::string message;
    Verdict verdict = Verdict::accept;
  };
  if (streamed) streamed->end();
  // One parse to check it (with its checksum taken alongside), then the bytes exactly as received:
  // nothing is re-serialised. Meanwhile another thread writes and flushes the bytes to the file
  // that will replace the document (or finishes doing so): of a large save those are the two slow
  // steps, and they take about as long as each other.
  auto work = [&core, bytes = std::move(*body), revision = std::move(revision), streamed = std::move(streamed)]() mutable {
    std::future<korvel::Result<net::PreparedFile>> written;
    if (!streamed) {
      try {
        written = std::async(std::launch::async, [&core, &bytes] { return core.documents.prepare(bytes); });
      } catch (const std::system_error&) {
        // No thread to spare: the store writes the file itself.
      }
    }
    auto checked = inspectDocument(bytes);
    std::optional<net::PreparedFile> prepared;
    if (streamed) {
      if (auto file = streamed->finish()) prepared = std::move(*file);
    } else if (written.valid()) {
      if (auto file = written.get()) prepared = std::move(*file);
    }
    if (checked.problem) return Outcome{bhttp::status::bad_request, *checked.problem};
    auto stored = core.documents.store(std::move(bytes), revision, checked.checksum, std::move(prepared));
    if (!stored) {
      log("Could not store the workspace document: " + stored.error().message);
      return Outcome{bhttp::status::internal_server_error, "Could not store the workspace document"};
    }
    if (*stored != Verdict::accept) return Outcome{bhttp::status::conflict, {}, *stored};
    return Outcome{};
  };
  auto outcome = co_await offload(core, std::move(work));
  if (outcome.status == bhttp::status::no_content)
    co_await sendNoContent(ex);
  else if (outcome.status == bhttp::status::conflict)
    co_await sendRefusedSave(ex, outcome.verdict);
  else
    co_await sendText(ex, outcome.status, outcome.message);
  co_await offload(core, [&core] {
    core.documents.releaseRetired();
    return true;
  });
}

asio::awaitable<void> clipboardHtml(Core& core, Exchange& ex) {
  auto body = co_await smallBody(ex);
  if (!body) co_return;
  auto html = co_await offload(core, [] { return platform::clipboardHtml(); });
  if (!html) {
    log("Could not read the clipboard: " + html.error().message);
    co_await sendText(ex, bhttp::status::service_unavailable, "Clipboard unavailable");
    co_return;
  }
  if (!*html) {
    co_await sendNoContent(ex);
    co_return;
  }
  nlohmann::json answer = {{"html", std::move(**html)}};
  // Clipboard HTML is not always valid UTF-8; stray bytes become U+FFFD rather than an error.
  auto text = net::dumpJson(answer, true);
  co_await sendBytes(ex, "application/json", text, true);
}

// ---- window presence -----------------------------------------------------------------------

asio::awaitable<void> graceTimer(Core& core, std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, core.timings.grace);
  co_await timer.async_wait(noThrow);
  if (core.windows.graceEnded(generation)) exitCore(core, 0, "The planner window closed; the core exits");
}

asio::awaitable<bool> sendEvent(beast::tcp_stream& stream, bool chunked, std::string_view text) {
  boost::system::error_code ec;
  if (chunked)
    std::tie(ec, std::ignore) = co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(text)), noThrow);
  else
    std::tie(ec, std::ignore) = co_await asio::async_write(stream, asio::buffer(text), noThrow);
  co_return !ec;
}

// Counts the window while its stream is open. The stream sends only comment lines: one at once, so
// that the browser (and any proxy on the way) sees it open, and then one per keep-alive period.
// A pending read notices the window going away as soon as the peer closes.
asio::awaitable<void> windowStream(Core& core, Exchange& ex) {
  const bool chunked = ex.header().version() >= 11;
  bhttp::response<bhttp::empty_body> res{bhttp::status::ok, ex.header().version()};
  res.set(bhttp::field::content_type, "text/event-stream");
  markHeaders(res, true);
  res.keep_alive(false);  // the stream ends only with its connection
  ex.keepAlive = false;
  if (chunked) res.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer{res};
  auto [ec, n] = co_await bhttp::async_write_header(ex.stream, serializer, noThrow);
  if (ec) co_return;

  core.windows.opened();
  if (!core.windowSeen.exchange(true)) log("A planner window connected");
  struct Leave {
    Core& core;
    ~Leave() {
      if (auto generation = core.windows.closed())
        asio::co_spawn(core.io, graceTimer(core, *generation), asio::detached);
    }
  } leave{core};

  if (!co_await sendEvent(ex.stream, chunked, ": connected\n\n")) co_return;
  asio::steady_timer timer(ex.stream.get_executor());
  std::array<char, 512> sink;
  for (;;) {
    timer.expires_after(core.timings.keepalive);
    auto which = co_await (ex.stream.socket().async_read_some(asio::buffer(sink), noThrow) || timer.async_wait(noThrow));
    if (which.index() == 0) co_return;  // closed, or it spoke, which a window stream never does
    if (!co_await sendEvent(ex.stream, chunked, ": keepalive\n\n")) co_return;
  }
}

// ---- routing -------------------------------------------------------------------------------

RequestFacts factsOf(const bhttp::request_header<>& h) {
  RequestFacts facts;
  facts.method = sv(h.method_string());
  if (h.count(bhttp::field::host) == 1) facts.host = sv(h[bhttp::field::host]);
  auto origins = h.count(bhttp::field::origin);
  if (origins > 1) facts.repeatedOrigin = true;
  if (origins == 1) facts.origin = sv(h[bhttp::field::origin]);
  if (auto it = h.find(beast::string_view(markerHeader.data(), markerHeader.size())); it != h.end())
    facts.marker = sv(it->value());
  const beast::string_view secretName(secretHeader.data(), secretHeader.size());
  if (h.count(secretName) == 1) facts.secret = sv(h[secretName]);
  return facts;
}

asio::awaitable<void> handle(Core& core, Exchange& ex) {
  const auto& header = ex.header();
  if (auto refusal = checkRequest(factsOf(header), core.options.port, core.secret)) {
    co_await sendText(ex, static_cast<bhttp::status>(refusal->status), refusal->message);
    co_return;
  }
  auto route = findRoute(targetPath(sv(header.target())));
  if (!route) {
    co_await sendText(ex, bhttp::status::not_found, "Not found");
    co_return;
  }
  if (!methodAllowed(*route, sv(header.method_string()))) {
    co_await sendText(ex, bhttp::status::method_not_allowed, "Method not allowed", allowedMethods(*route));
    co_return;
  }

  switch (*route) {
    case Route::health:
      co_await sendBytes(ex, "text/plain; charset=utf-8", versionText, true);
      break;
    case Route::quit:
      co_await quit(core, ex);
      break;
    case Route::presentation:
      co_await presentation(core, ex);
      break;
    case Route::startupClaim:
      co_await startupClaim(core, ex);
      break;
    case Route::startupVideo:
      co_await startupVideo(core, ex);
      break;
    case Route::data:
      if (header.method() == bhttp::verb::put)
        co_await writeData(core, ex);
      else
        co_await readData(core, ex);
      break;
    case Route::clipboardHtml:
      co_await clipboardHtml(core, ex);
      break;
    case Route::window:
      co_await windowStream(core, ex);
      break;
    case Route::styleSheet:
      co_await sendBytes(ex, "text/css; charset=utf-8", assets::styleSheet(), false);
      break;
    case Route::logo:
      co_await sendBytes(ex, "image/webp", assets::logo(), false);
      break;
    case Route::icon:
      co_await sendBytes(ex, "image/x-icon", assets::icon(), false);
      break;
    case Route::glyphs:
      co_await sendBytes(ex, "font/woff2", assets::glyphs(), false);
      break;
    case Route::glyphsBold:
      co_await sendBytes(ex, "font/woff2", assets::glyphsBold(), false);
      break;
  }
}

// The secret is what the host put on the first line of the core's standard input; it goes into a
// header, so only visible ASCII will do.
korvel::Result<std::string> secretFromHost() {
  auto line = platform::readInputLine(secretLimit);
  if (!line) return korvel::fail(line.error());
  if (line->size() < secretMinimum)
    return korvel::fail("the secret on standard input is shorter than " + std::to_string(secretMinimum) + " characters");
  for (char c : *line)
    if (c <= ' ' || c > '~') return korvel::fail("the secret on standard input holds a character other than visible ASCII");
  return line;
}

}  // namespace

int runCore(const CoreOptions& options, const WindowTimings& timings) {
  ::signal(SIGPIPE, SIG_IGN);
  auto secret = secretFromHost();
  if (!secret) {
    std::fprintf(stderr, "korvel-core: no secret from the host: %s\n%s", secret.error().message.c_str(),
                 coreUsage().data());
    return 2;
  }
  if (auto made = prepareDataFolder(options.dataFolder); !made) {
    std::fprintf(stderr, "korvel-core: %s\n", made.error().message.c_str());
    return 1;
  }
  net::logger::openFile(options.dataFolder / "Startup.log");
  log(std::string(versionText) + " core starting with data folder " + options.dataFolder.string());

  // Two cores on one folder would overwrite each other's saves; the lock goes with the process.
  auto lock = platform::lockFolder(options.dataFolder, lockFileName);
  if (!lock) {
    std::string why = lock.error().code == EWOULDBLOCK
                          ? "Another Korvel core is running on the data folder " + options.dataFolder.string() +
                                "; this one does not start"
                          : "Could not lock the data folder: " + lock.error().message;
    log(why);
    std::fprintf(stderr, "korvel-core: %s\n", why.c_str());
    return 1;
  }

  for (const auto& name : removeStaleUpdates(options.dataFolder, std::chrono::minutes(10)))
    log("Removed " + name + ", left behind by an interrupted save");

  asio::io_context io(serviceThreads);
  Core core(options, timings, std::move(*secret), io);
  core.documents.open();
  core.presentation.open();

  auto acceptor = net::io::listenLoopback(io.get_executor(), options.port);
  if (!acceptor) {
    log("Could not start: " + acceptor.error().message);
    return 1;
  }
  net::http::Server server(io.get_executor(), std::move(*acceptor),
                           [&core](Exchange& ex) { return handle(core, ex); });
  // The host holds the other end of standard input for as long as it lives: when it ends, however
  // it ends, so does the core.
  platform::whenInputEnds([&core] { exitCore(core, 0, "The host has gone; the core exits"); });

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&core](const boost::system::error_code& ec, int signo) {
    if (!ec) exitCore(core, 0, std::string("Stopped by ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") + "; the core exits");
  });

  asio::co_spawn(io, server.serve(), [&core](std::exception_ptr error, korvel::Result<void> served) {
    if (error || !served) exitCore(core, 1, "Serving stopped: " + (error ? std::string("unexpected failure") : served.error().message));
  });
  log(std::string(versionText) + " core listening on http://127.0.0.1:" + std::to_string(options.port));

  std::vector<std::thread> threads;
  for (int i = 1; i < serviceThreads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();  // ends only through exitCore, which ends the process
  for (auto& t : threads) t.join();
  return 1;
}

}  // namespace core
