// The notification frame reader must act the same however the stream splits the bytes: the whole
// input at once, one byte at a time, and in strides of a size taken from the input give the same
// steps. Every step leaves the input used up or reports something, and after a version or an error
// the reader keeps answering the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tandem/websocket.h"

namespace {

using tandem::websocket::NotificationReader;
using tandem::websocket::Step;

std::string describe(const Step& s) {
  switch (s.kind) {
    case Step::pong: return "pong:" + s.text;
    case Step::version: return "version:" + std::to_string(s.value);
    case Step::error: return "error:" + s.text;
    case Step::needMore: break;
  }
  return "more";
}

std::vector<std::string> steps(std::string_view bytes, std::int64_t since, std::size_t stride) {
  NotificationReader reader(since);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += stride) {
    std::string_view input = bytes.substr(at, stride);
    for (;;) {
      auto step = reader.next(input);
      if (step.kind == Step::needMore) {
        if (!input.empty()) std::abort();  // needMore with bytes left over would lose them
        break;
      }
      out.push_back(describe(step));
      if (step.kind == Step::version || step.kind == Step::error) {
        std::string_view rest = "\x81\x01x";
        if (describe(reader.next(rest)) != out.back()) std::abort();  // finished means finished
        return out;
      }
    }
  }
  out.push_back("more");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the stride, the second the version already known.
  std::size_t stride = 1 + data[0] % 64;
  std::int64_t since = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto whole = steps(bytes, since, bytes.size() ? bytes.size() : 1);
  if (steps(bytes, since, 1) != whole) std::abort();
  if (steps(bytes, since, stride) != whole) std::abort();
  return 0;
}
