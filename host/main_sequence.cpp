// The main sequence: one io_context run by two threads, while the front door serves its
// connections on event loops of its own. Start-up runs as one coroutine; everything that blocks
// (health checks, the stop sequence, message boxes) is handed to a small pool of its own, so that
// no thread that serves connections ever waits on it.

#include "host/main_sequence.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/url/parse.hpp>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "host/alert.h"
#include "host/core_recovery.h"
#include "host/preview_dir.h"
#include "host/supervision.h"
#include "host/versions.h"
#include "host/web_files.h"
#include "host/window_handoff.h"
#include "net/http_server.h"
#include "net/io.h"
#include "net/logger.h"
#include "platform/data_folder.h"
#include "server/preview_handler.h"
#include "tandem/local_api.h"

namespace host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The front door's connections are served by event loops of their own; the main io_context only
// runs the start-up, the signals and the shutdown.
constexpr int servingThreads = 4;
constexpr int sequenceThreads = 2;
constexpr auto shutdownLimit = std::chrono::seconds(4);

// Suspends until signal is raised, without holding a thread.
asio::awaitable<void> untilRaised(OneShot& signal) {
  auto executor = co_await asio::this_coro::executor;
  auto raised = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(executor, 1);
  signal.onRaise([raised] { raised->try_send(boost::system::error_code{}); });
  co_await raised->async_receive(asio::as_tuple(asio::use_awaitable));
}

struct Run {
  Run(asio::io_context& io, net::io::Loops& serving, const Switches& s) : io(io), serving(serving), switches(s) {}
  asio::io_context& io;
  net::io::Loops& serving;  // the front door's connections
  Switches switches;
  net::io::Blocking blocking{2};
  net::ContextPtr interrupt = net::Context::background();  // cancelled by SIGINT or SIGTERM

  std::mutex mu;
  std::shared_ptr<net::http::Server> server;  // once the front door is built
  std::atomic<bool> shutdownStarted{false};
  OneShot shutdownDone;

  asio::awaitable<void> alert(std::string message) {
    return blocking.run([message = std::move(message)] { host::alert(message); });
  }
};

asio::awaitable<void> shutDown(Run& run) {
  std::shared_ptr<net::http::Server> server;
  {
    std::lock_guard lock(run.mu);
    server = run.server;
  }
  if (server) co_await server->shutdown(shutdownLimit);
  run.shutdownDone.raise();
}

// Graceful end of serving, at most once, whoever asks first (the core's exit or a signal).
void startShutdown(Run& run) {
  std::shared_ptr<net::http::Server> server;
  {
    std::lock_guard lock(run.mu);
    server = run.server;
  }
  if (!server || run.shutdownStarted.exchange(true)) return;
  asio::co_spawn(run.io, shutDown(run), asio::detached);
}

// A port the system considers free, for the core to listen on. The probe is bound and closed,
// never listened on: a probe that listened was seen, under load, to leave the port refusing the
// core's own bind for a while after it was closed.
korvel::Result<unsigned short> freeLoopbackPort(asio::io_context& io) {
  tcp::socket probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v4(), ec);
  if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  unsigned short port = 0;
  if (!ec) port = probe.local_endpoint(ec).port();
  probe.close();
  if (ec) return korvel::fail("listen tcp 127.0.0.1:0: " + ec.message(), ec.value());
  return port;
}

// Steps from the core file to the end of serving; the caller cleans up after it.
asio::awaitable<void> startAndServe(Run& run, const std::filesystem::path& dataFolder, tcp::acceptor& listener,
                                    const net::ContextPtr& hostContext,
                                    std::shared_ptr<SupervisedCore>& core, std::string& coreOrigin) {
  const std::string origin(previewOrigin);

  auto coreFile = recoverCore(dataFolder, embeddedCoreImage());
  if (!coreFile) co_return co_await run.alert(coreFile.error().message);

  // The Tandem manager loads its key and sets up its TLS client (tens of milliseconds); that runs
  // beside the core's start and health wait, and the front door waits for it. (A future of
  // std::async waits for its work when dropped, so no way out of here leaves it running.)
  auto tandemManager = std::async(std::launch::async, [dataFolder, hostContext] {
    return tandem::newTandemManager(dataFolder, hostContext);
  });

  auto corePort = freeLoopbackPort(run.io);
  if (!corePort) co_return co_await run.alert(corePort.error().message);
  coreOrigin = "http://127.0.0.1:" + std::to_string(*corePort);

  // Only this host and its core know the secret: the core answers nothing that lacks it.
  auto secret = newCoreSecret();
  if (!secret) co_return co_await run.alert(secret.error().message);

  if (run.interrupt->cancelled()) co_return;
  auto started = SupervisedCore::start(SupervisedCore::coreCommand(*coreFile, dataFolder, *corePort, *secret), *secret);
  if (!started) co_return co_await run.alert(started.error().message);
  core = *started;

  auto health = co_await run.blocking.run([&] { return waitForHealth(*core, coreOrigin, run.interrupt); });
  if (health == HealthOutcome::coreExited) co_return co_await run.alert(std::string(exitedBeforeReady));
  if (health == HealthOutcome::unverified) co_return co_await run.alert(std::string(couldNotVerify));
  if (health == HealthOutcome::interrupted) co_return;

  auto coreUrl = boost::urls::parse_absolute_uri(coreOrigin);
  if (!coreUrl) co_return co_await run.alert(coreUrl.error().message());
  auto manager = co_await run.blocking.run([&tandemManager] { return tandemManager.get(); });
  // Raised by the intro, swapped back by the front door when it next serves the page.
  auto introComplete = std::make_shared<std::atomic<int>>(0);
  server::PreviewOptions options{origin, boost::urls::url(*coreUrl), tandem::localApi(manager, origin), embeddedWebFiles(),
                                 introComplete, core->secret()};
  auto handler = server::previewHandler(std::move(options));
  net::http::ServerSettings settings;
  settings.headerTimeout = std::chrono::seconds(5);
  settings.idleTimeout = std::chrono::seconds(60);
  {
    std::lock_guard lock(run.mu);
    run.server = std::make_shared<net::http::Server>(run.serving, std::move(listener), handler, settings);
  }

  core->exited().onRaise([&run, hostContext] {
    hostContext->cancel();
    startShutdown(run);
  });
  if (run.interrupt->cancelled()) startShutdown(run);

  net::logger::line(std::string(hostVersion) + " " + origin + "; unmodified original " + std::string(coreVersion) +
                    " core at " + coreOrigin);

  if (!run.switches.noBrowser) {
    HandOff handOff{origin, browserProfilePath(dataFolder), run.switches.pair, run.switches.defaultBrowser,
                    introComplete};
    std::thread([handOff] { runHandOff(handOff); }).detach();
  }

  auto served = co_await run.server->serve();
  if (!served) co_return co_await run.alert(served.error().message);
  co_await untilRaised(run.shutdownDone);
}

asio::awaitable<void> mainSequence(Run& run) {
  auto dataFolder = previewDir();
  if (dataFolder) {
    if (auto made = platform::createOwnerOnlyFolders(*dataFolder); !made) dataFolder = korvel::fail(made.error());
  }
  if (!dataFolder) co_return co_await run.alert(dataFolder.error().message);

  auto listener = net::io::listenLoopback(run.io.get_executor(), previewPort);
  if (!listener) {
    co_return co_await run.alert("Korvel port " + std::to_string(previewPort) +
                                 " is busy. Close the existing Korvel window using Tools > Exit before opening another.");
  }
  net::logger::openFile(logPath(*dataFolder));  // without it, lines go to standard error

  auto hostContext = net::Context::background();
  std::shared_ptr<SupervisedCore> core;
  std::string coreOrigin;
  std::string unexpected;
  try {
    co_await startAndServe(run, *dataFolder, *listener, hostContext, core, coreOrigin);
  } catch (const std::exception& e) {
    unexpected = e.what();
  }
  if (!unexpected.empty()) co_await run.alert(unexpected);

  if (core) co_await run.blocking.run([&] { stopCore(*core, coreOrigin); });
  hostContext->cancel();
  net::logger::closeFile();
  {
    std::lock_guard lock(run.mu);
    run.server.reset();
  }
  boost::system::error_code ec;
  listener->close(ec);
}

}  // namespace

void runHost(const Switches& switches) {
  // The loops outlive io, whose queue may still hold what refers to them.
  net::io::Loops serving(servingThreads);
  asio::io_context io(sequenceThreads);
  Run run(io, serving, switches);

  // Ctrl-C or a termination request ends the host like a serving failure, without the message:
  // the core is stopped first.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&run](const boost::system::error_code& ec, int) {
    if (ec) return;
    run.interrupt->cancel();
    startShutdown(run);
  });

  asio::co_spawn(io, mainSequence(run), [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        net::logger::line(std::string("host: ") + x.what());
      }
    }
    boost::system::error_code ignored;
    signals.cancel(ignored);
    io.stop();
  });

  std::vector<std::thread> threads;
  for (int i = 1; i < sequenceThreads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
}

}  // namespace host
