#include "host/intro_prepare.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "host/core_client.h"
#include "net/json.h"
#include "platform/temp_file.h"

namespace host {
namespace {

// The preferences and the claim are a few dozen bytes; the limit only keeps a broken core's answer
// out of memory.
constexpr std::size_t answerLimit = 64 * 1024;

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

struct BooleanKey {
  std::string_view name;
  bool* into;
  bool seen = false;
};

// Fills each key from the object's members of that name in any letter case.
bool decodeBooleans(std::string_view body, std::initializer_list<BooleanKey> keyList) {
  auto value = net::parseJson(body);
  if (value.is_discarded() || !value.is_object()) return false;
  std::vector<BooleanKey> keys(keyList);
  for (const auto& [name, member] : value.items()) {
    for (auto& key : keys) {
      if (!sameLetters(name, key.name)) continue;
      if (!member.is_boolean()) return false;
      bool b = member.get<bool>();
      // The object's members are not in the order they were sent, so which of two spellings came
      // last cannot be told: two that disagree make the answer unreadable.
      if (key.seen && *key.into != b) return false;
      *key.into = b;
      key.seen = true;
    }
  }
  return true;
}

// The body of a 200 answer, read through the byte limit; nullopt for any other answer.
std::optional<std::string> okBody(const net::ContextPtr& ctx, std::string_view origin, std::string_view path,
                                  std::string_view method) {
  auto res = requestCore(ctx, origin, path, method);
  if (!res) return std::nullopt;
  if (res->status != 200) return std::nullopt;
  auto body = res->body.readUpTo(answerLimit + 1);
  if (!body || body->size() > answerLimit) return std::nullopt;
  return std::move(*body);
}

// Copies the video into a new temporary file; the path once all of it, within the size rule, is
// in the closed file; otherwise nothing is left behind.
std::filesystem::path download(const net::ContextPtr& ctx, std::string_view origin) {
  auto res = requestCore(ctx, origin, "/api/startup-video", "GET");
  if (!res || res->status != 200) return {};

  auto file = platform::createTempFile("Korvel-intro-", ".mp4");
  if (!file) return {};
  auto path = file->path();
  std::size_t written = 0;
  bool copied = true;
  std::string buffer(1 << 16, '\0');
  // One byte past the limit is enough to tell a video that is too long.
  while (written <= introVideoMax) {
    auto n = res->body.readSome(buffer.data(), std::min(buffer.size(), introVideoMax + 1 - written));
    if (!n) {
      copied = false;
      break;
    }
    if (*n == 0) break;
    if (!file->write(buffer.data(), *n)) {
      copied = false;
      break;
    }
    written += *n;
  }
  res->body.close();
  bool closed = file->close().has_value();
  if (copied && closed && written >= introVideoMin && written <= introVideoMax) return path;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return {};
}

}  // namespace

std::optional<IntroOptions> decodeIntroOptions(std::string_view body) {
  IntroOptions o;
  if (!decodeBooleans(body, {{"showStartup", &o.showStartup}, {"playStartupSound", &o.playStartupSound},
                             {"hasVideo", &o.hasVideo}}))
    return std::nullopt;
  return o;
}

std::optional<bool> decodeClaim(std::string_view body) {
  bool play = false;
  if (!decodeBooleans(body, {{"play", &play}})) return std::nullopt;
  return play;
}

IntroVideo prepareIntro(std::string_view previewOrigin) {
  // One deadline for everything; dropping the context on the way out releases it.
  auto ctx = net::Context::background()->withTimeout(introPrepareLimit);

  auto presentation = okBody(ctx, previewOrigin, "/api/presentation", "GET");
  if (!presentation) return {};
  auto options = decodeIntroOptions(*presentation);
  if (!options || !options->showStartup || !options->hasVideo) return {};

  auto claim = okBody(ctx, previewOrigin, "/api/startup-claim", "POST");
  if (!claim) return {};
  auto play = decodeClaim(*claim);
  if (!play || !*play) return {};

  auto file = download(ctx, previewOrigin);
  if (file.empty()) return {};
  return {std::move(file), options->playStartupSound};
}

}  // namespace host
