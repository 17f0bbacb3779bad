// Key checking over any text: it never crashes, and a key it accepts keeps the form everything
// after it relies on (an https origin without a trailing "/", a token of the fixed form, the
// workspace id as the token's first 32 characters), and checks again to the same key.
//
// Input: the key file's JSON text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/property.h"
#include "tandem/key.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto settings = tandem::RelaySettings::make("https://relay.example", R"(relay\.example(:[0-9]+)?)");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = tandem::checkTandemKey(text, settings);
  if (!key) {
    const auto& m = key.error().message;
    check(m == "Invalid Tandem enrollment file" || m == "Invalid Tandem origin" ||
          m == "Tandem requires the separate HTTPS preview relay");
    return 0;
  }
  check(key->origin.starts_with("https://"));
  check(!key->origin.ends_with("/"));
  check(tandem::hasTokenForm(key->token));
  check(key->workspaceId == std::string_view(key->token).substr(0, 32));

  auto again = tandem::checkTandemKey(tandem::tandemKeyJSON(*key), settings);
  check(again.has_value());
  check(again->origin == key->origin && again->token == key->token && again->workspaceId == key->workspaceId);
  return 0;
}
