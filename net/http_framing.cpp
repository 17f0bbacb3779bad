/*
 * Judges and rewrites the header fields that delimit a body, and matches their values without
 * regard to letter case.
 */
#include "net/http_framing.h"

#include <boost/beast/core/string.hpp>
#include <string>

namespace net::http {

namespace bhttp = boost::beast::http;

bool acceptedFraming(const bhttp::fields& header) {
  auto codings = header.count(bhttp::field::transfer_encoding);
  if (codings == 0) return true;
  // Two fields are refused even if both say chunked; the lookup below would see only the first.
  if (codings > 1 || header.count(bhttp::field::content_length) != 0) return false;
  return boost::beast::iequals(header[bhttp::field::transfer_encoding], "chunked");
}

bool expectsContinue(const bhttp::fields& header) {
  auto it = header.find(bhttp::field::expect);
  return it != header.end() && boost::beast::iequals(it->value(), "100-continue");
}

void setFraming(bhttp::fields& header, BodyFraming framing) {
  // Both go first, so changing from length to chunked cannot leave two framings behind.
  header.erase(bhttp::field::content_length);
  header.erase(bhttp::field::transfer_encoding);
  if (framing.kind == BodyFraming::Kind::length) header.set(bhttp::field::content_length, std::to_string(framing.length));
  if (framing.kind == BodyFraming::Kind::chunked) header.set(bhttp::field::transfer_encoding, "chunked");
}

}  // namespace net::http
