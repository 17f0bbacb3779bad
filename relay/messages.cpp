/*
 * Turns request bodies into checked values and builds the JSON text of the answers. The readers
 * parse through object(), fetch text members through stringMember() and stop at the first check
 * that fails, so a caller gets a complete value or none. An accepted phone operation is rebuilt
 * member by member, while a snapshot is written out again as it came. pullAnswer() and
 * snapshotAnswer() later splice such JSON into their answers as plain text, so what they are
 * handed must already be valid JSON. Nothing is kept between calls.
 */
#include "relay/messages.h"

#include <algorithm>

#include "net/json.h"
#include "tandem/key.h"

namespace relay::messages {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A discarded value is how the JSON library marks a failed parse. Valid JSON that is not an
// object, such as [] or "x", is refused as well.
std::optional<json> object(std::string_view body) {
  auto value = net::parseJson(body);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Decodes one code point of valid UTF-8 at text[i], advancing i.
char32_t next(std::string_view text, std::size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  // The lead byte tells how many continuation bytes follow, and each of those adds six bits. C3 A9
  // has one: 0x03 shifted left by six, or 0x29, gives U+00E9.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  // If the text ended in the middle of a character, i would land beyond its end, which is why
  // cutTitle() caps the span's end.
  i += 1 + extra;
  return cp;
}

// Not the same set as Unicode's White_Space property: U+FEFF counts here and U+0085 does not.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Compares plain ASCII ranges, so the locale has no influence and the bytes of a non-ASCII
// character are refused.
bool isOpIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// A missing member and one of another type, null included, look the same to the caller. find() is
// used because operator[] on a const object must not be given an absent key.
std::optional<std::string> stringMember(const json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Decodes everything into spans first, so trimming and cutting go by character while the result is
// still one byte range of the input. Trimming comes before the cut, so a cut can leave a space at
// the end: "ab cd" with limit 3 gives "ab ".
std::string cutTitle(std::string_view text, std::size_t limit) {
  struct Span {
    std::size_t begin, end;
    char32_t cp;
  };
  std::vector<Span> chars;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t cp = next(text, i);
    chars.push_back({at, std::min(i, text.size()), cp});
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && isSpace(chars[first].cp)) ++first;
  while (last > first && isSpace(chars[last - 1].cp)) --last;
  std::size_t units = 0, end = first;
  for (; end < last; ++end) {
    // Code points from U+10000 up take a surrogate pair in UTF-16. After "ab", an emoji needs
    // units 3 and 4, so with limit 3 the loop stops and keeps "ab".
    std::size_t width = chars[end].cp >= 0x10000 ? 2 : 1;
    if (units + width > limit) break;
    units += width;
  }
  // Covers empty text, text of white space alone and a limit of 0. Without it, chars[end - 1]
  // would lie before the kept range, or before the vector itself.
  if (first == end) return {};
  return std::string(text.substr(chars[first].begin, chars[end - 1].end - chars[first].begin));
}

std::expected<PhoneOperation, std::string> phoneOperation(std::string_view body) {
  using std::unexpected;
  auto o = object(body);
  if (!o) return unexpected("the body must be one JSON object");
  auto opId = stringMember(*o, "opId");
  // size() counts bytes, which equals characters here because isOpIdChar() lets only ASCII
  // through.
  if (!opId || opId->empty() || opId->size() > 64 || !std::all_of(opId->begin(), opId->end(), isOpIdChar))
    return unexpected("opId must be 1 to 64 characters of A-Z, a-z, 0-9, '.', '_' and '-'");
  auto type = stringMember(*o, "type");
  if (!type || (*type != "inbox.capture" && *type != "task.complete" && *type != "waiting.complete"))
    return unexpected("type must be inbox.capture, task.complete or waiting.complete");
  auto itemId = stringMember(*o, "itemId");
  if (!itemId || itemId->empty() || itemId->size() > 200) return unexpected("itemId must be 1 to 200 characters");

  // ordered_json keeps the order of insertion, where plain json would sort by key, so the
  // payload's members come out in the order written here. Members of the body that are not copied
  // are dropped.
  ordered_json out;
  out["opId"] = *opId;
  out["type"] = *type;
  out["itemId"] = *itemId;
  if (*type == "inbox.capture") {
    auto title = stringMember(*o, "title");
    // An absent title and a blank one both end up as an empty cut, so the one test below refuses
    // both.
    auto cut = title ? cutTitle(*title) : std::string();
    if (cut.empty()) return unexpected("title must be a text that is not empty");
    auto at = stringMember(*o, "at");
    if (!at || at->empty() || at->size() > 64) return unexpected("at must be 1 to 64 characters");
    out["title"] = cut;
    out["at"] = *at;
  } else {
    auto completed = o->find("completed");
    if (completed == o->end() || !completed->is_boolean()) return unexpected("completed must be true or false");
    out["completed"] = completed->get<bool>();
  }
  return PhoneOperation{*opId, net::dumpJson(out)};
}

std::expected<Publish, std::string> publish(std::string_view body) {
  using std::unexpected;
  auto o = object(body);
  if (!o) return unexpected("the body must be one JSON object");
  Publish p;
  auto base = o->find("baseRevision");
  // The type is tested before get(), which would throw on a string. An unsigned value above
  // INT64_MAX turns negative in the conversion and is refused with the negatives; 1.0 is refused
  // because it is not stored as an integer.
  if (base == o->end() || !base->is_number_integer() || base->get<std::int64_t>() < 0)
    return unexpected("baseRevision must be the revision of a pull");
  p.baseRevision = base->get<std::int64_t>();
  auto snapshot = o->find("snapshot");
  if (snapshot == o->end() || !snapshot->is_object()) return unexpected("snapshot must be an object");
  // Only the presence and array type of the three lists are checked. Their elements, and other
  // members of the snapshot, go into snapshotJson unexamined.
  for (const char* list : {"tasks", "waiting", "inbox"}) {
    auto it = snapshot->find(list);
    if (it == snapshot->end() || !it->is_array()) return unexpected("snapshot." + std::string(list) + " must be an array");
  }
  auto ids = o->find("acknowledgedOpIds");
  if (ids == o->end() || !ids->is_array()) return unexpected("acknowledgedOpIds must be an array of opIds");
  for (const auto& id : *ids) {
    if (!id.is_string()) return unexpected("acknowledgedOpIds must be an array of opIds");
    p.acknowledged.push_back(id.get<std::string>());
  }
  p.snapshotJson = net::dumpJson(*snapshot);
  return p;
}

std::optional<PairRequest> pairRequest(std::string_view body) {
  auto o = object(body);
  if (!o) return std::nullopt;
  auto code = stringMember(*o, "code");
  if (!code || !tandem::hasTokenForm(*code)) return std::nullopt;
  PairRequest r{*code, {}};
  // The name is optional: when it is absent or blank, r.name is empty and the request still
  // passes.
  if (auto name = o->find("name"); name != o->end()) {
    if (!name->is_string()) return std::nullopt;
    r.name = cutTitle(name->get<std::string>(), 64);
  }
  return r;
}

bool isObject(std::string_view body) { return object(body).has_value(); }

// nullopt stands both for a body that is not an object and for a missing or non-string member; the
// text itself is not judged here.
std::optional<std::string> confirmation(std::string_view body) {
  auto o = object(body);
  if (!o) return std::nullopt;
  return stringMember(*o, "confirmation");
}

bool isHexId(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> deviceIdOf(std::string_view body) {
  auto o = object(body);
  if (!o) return std::nullopt;
  auto id = stringMember(*o, "deviceId");
  if (!id || !isHexId(*id)) return std::nullopt;
  return id;
}

// Payloads are joined as text, without parsing or measuring them, so the caller must pick
// operations that fit kPullBudget. Count the commas too: payloads of 10 and 20 bytes take 31.
std::string pullAnswer(const std::vector<Operation>& ops, std::int64_t revision, std::int64_t version) {
  std::string out = "{\"changes\":[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    out += ops[i].payload;
  }
  out += "],\"revision\":" + std::to_string(revision) + ",\"version\":" + std::to_string(version) + "}";
  return out;
}

std::string enrolAnswer(std::string_view workspaceId, std::string_view token) {
  ordered_json o;
  o["workspaceId"] = workspaceId;
  o["token"] = token;
  return net::dumpJson(o);
}

std::string versionAnswer(std::int64_t version) { return "{\"version\":" + std::to_string(version) + "}"; }

std::string pairAnswer(std::string_view code, int expiresIn) {
  ordered_json o;
  o["code"] = code;
  o["expiresIn"] = expiresIn;
  return net::dumpJson(o);
}

std::string devicesAnswer(const std::vector<Device>& devices) {
  // Starts as an explicit array so that no devices gives [], where a default-constructed value
  // would be written as null.
  ordered_json list = ordered_json::array();
  for (const auto& d : devices) {
    ordered_json e;
    e["device"] = d.id;
    e["name"] = d.name;
    e["pairedAt"] = d.pairedAt;
    list.push_back(std::move(e));
  }
  ordered_json o;
  o["devices"] = std::move(list);
  return net::dumpJson(o);
}

std::string privacyAnswer(bool closed, std::int64_t pending) {
  return std::string("{\"closed\":") + (closed ? "true" : "false") + ",\"pending\":" + std::to_string(pending) + "}";
}

std::string closedAnswer() { return "{\"closed\":true}"; }

// Goes through the JSON writer so that quotes or backslashes in the reason are escaped.
std::string errorAnswer(std::string_view reason) {
  ordered_json o;
  o["error"] = reason;
  return net::dumpJson(o);
}

std::string pairedAnswer(std::string_view deviceId, std::string_view credential, std::string_view workspaceId) {
  ordered_json o;
  o["deviceId"] = deviceId;
  o["credential"] = credential;
  o["workspaceId"] = workspaceId;
  return net::dumpJson(o);
}

// The stored snapshot is spliced in as JSON, or null when there is none. The pending entries are
// different: they become an array of JSON strings, each escaped, not nested objects.
std::string snapshotAnswer(const std::optional<Snapshot>& snapshot, std::int64_t version,
                           const std::vector<std::string>& pending) {
  std::string out = "{\"snapshot\":" + (snapshot ? snapshot->json : std::string("null"));
  out += ",\"version\":" + std::to_string(version) + ",\"pending\":" + net::dumpJson(json(pending)) + "}";
  return out;
}

std::string addedAnswer(std::string_view opId, std::int64_t version, bool duplicate) {
  ordered_json o;
  o["opId"] = opId;
  o["version"] = version;
  o["duplicate"] = duplicate;
  return net::dumpJson(o);
}

std::string stateMessage(std::string_view state) {
  ordered_json o;
  o["state"] = state;
  return net::dumpJson(o);
}

}  // namespace relay::messages
