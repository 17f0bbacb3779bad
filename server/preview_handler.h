#pragma once
// The front door on the preview port: host and origin policy, the preview health probe, the Tandem
// local API hand-off, the built-in files with the security headers, and the reverse proxy to the
// core for everything else.

#include <atomic>
#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "server/tandem_api.h"

namespace server {

// The host's built-in files, by their name under "web/" (for example "web/index.html"). The bytes
// live as long as the set.
class FileSet {
 public:
  virtual ~FileSet() = default;
  virtual std::optional<std::string_view> read(std::string_view name) const = 0;
};

struct PreviewOptions {
  std::string previewOrigin;                         // "http://127.0.0.1:38653"
  boost::urls::url coreOrigin;                       // "http://127.0.0.1:<core port>"
  TandemApi tandem;                                  // answers everything under "/api/tandem/"
  std::shared_ptr<const FileSet> files;
  std::shared_ptr<std::atomic<int>> introComplete;   // raised by the intro, swapped back here
  std::string coreSecret = {};                       // put on every forwarded request
};

// The front door as a handler for net::http::Server, safe to call from every connection at once.
// It is fastest on a server whose connections are spread over event loops (net::io::Loops): each
// loop then keeps connections to the core of its own. Without a tandem API it answers "/api/tandem/" with the interim
// one of server/tandem_interim.h; without files every built-in file is a 500; without the flag no
// answer carries the intro marker. A preview origin that is not an http origin with a port is
// logged, and then every request is refused as "Invalid host".
net::http::Handler previewHandler(PreviewOptions options);

}  // namespace server
