/*
 * Turns what a page sends into IpcCall values and turns IpcReply values back into something the
 * page can read. Calls arrive on two routes, as HTTP-style requests (parseIpcRequest) or as posted
 * JSON text (parseIpcMessage), and answers leave through replyResponse or replyMessage to match.
 * Both parsers only carry the key and the sender's URL along; comparing the key and classifying
 * the sender are separate steps, keysEqual and classifyOrigin. readReplyAddress reads the posted
 * text a second time on its own, so that a message parseIpcMessage refuses can still be answered.
 * The functions share no mutable state, and bad input comes back as an error Result or an empty
 * optional.
 */
#include "host/ipc.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/ascii.hpp"
#include "base/url.hpp"
#include "host/system.hpp"

namespace tolvara::host {
namespace {

// Host names compare without regard to ASCII case; URLs of custom schemes keep theirs as written.
bool sameHost(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

// The comparison is exact, so `name` must be lower case, as the header constants are. With
// duplicates the first one wins. The pointer leads into `request` and is good only as long as it
// is.
const std::string* findHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The whole text must be decimal digits that fit 32 bits: "42" passes, while "-1", "+1", "42 " and
// "4294967296" fail, either by the error code or because parsing stops before the end. `what` only
// names the source in the error.
Result<std::uint32_t> parseNumber(std::string_view text, std::string_view what) {
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) {
    return fail(std::string(what) + " is not a callback number");
  }
  return value;
}

// The command name is the request path, percent-encoded by the script.
Result<std::string> commandFromUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return fail("request URL has no command");
  const auto slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return fail("request URL has no command");
  std::string_view encoded = url.substr(slash + 1);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Two characters must follow the percent sign, so a cut-off "%2" at the end falls to the error
    // branch below.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      unsigned value = 0;
      const auto [ptr, ec] = std::from_chars(encoded.data() + i + 1, encoded.data() + i + 3, value, 16);
      // The pointer check catches a single valid digit: in "%2x" parsing stops after the "2". The
      // decoded byte is taken as it is, with no check that the name is valid UTF-8.
      if (ec != std::errc{} || ptr != encoded.data() + i + 3) return fail("command name is not percent-encoded");
      out.push_back(static_cast<char>(value));
      i += 2;
    } else if (encoded[i] == '%') {
      return fail("command name is not percent-encoded");
    } else {
      out.push_back(encoded[i]);
    }
  }
  if (out.empty()) return fail("request URL has no command");
  return out;
}

// Reduces the header to the bare type for an exact comparison: "Application/JSON ; charset=utf-8"
// becomes "application/json". A missing header gives an empty string, which parseIpcRequest
// refuses as an unknown type.
std::string contentTypeOf(const HttpRequest& request) {
  const std::string* header = findHeader(request, "content-type");
  if (header == nullptr) return {};
  std::string type = header->substr(0, header->find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return asciiLower(type);
}

// JSON nested deeper than this is refused before parsing: writing it out again would recurse once
// per level on the main thread.
constexpr std::size_t maxJsonDepth = 256;

// Counts open brackets in one pass without recursion; the 256th level passes and the 257th is
// refused. It does not check that brackets pair up, as malformed text is the parser's to reject.
bool nestsTooDeeply(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and brackets after it are
      // not counted as nesting.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket at depth 0 is ignored, because the unsigned counter would otherwise wrap
      // round to a huge depth.
      --depth;
    }
  }
  return false;
}

// A tag that fails here leaves the address without a document, and readReplyAddress then returns
// nothing.
bool isDocumentTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Picks the address fields out of a message as a stream of tokens: no tree is built, so neither
// nesting nor a fault after the fields stops it. A repeated field counts as written last, as it does
// when the whole message is read.
class AddressReader {
public:
  using json = nlohmann::json;

  // Each stays empty until a valid value is read for it, and is emptied again if a later duplicate
  // is invalid.
  std::optional<std::uint32_t> callback;
  std::optional<std::uint32_t> error;
  std::optional<std::string> document;

  // The parser calls these for each token, and returning false ends the parse. Kinds that can't
  // fill a field go through other(), which empties the field they were written to.
  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(json::number_integer_t) { return other(); }
  bool number_float(json::number_float_t, const json::string_t&) { return other(); }
  bool binary(json::binary_t&) { return other(); }
  // The parser reports only non-negative integers here; -1 arrives as number_integer and 7.0 as
  // number_float, and both clear the field.
  bool number_unsigned(json::number_unsigned_t value) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && (field_ == Field::callback || field_ == Field::error)) {
      auto& slot = field_ == Field::callback ? callback : error;
      // Emptied first, so a repeated field with a value too large, such as 4294967296, does not
      // leave the earlier number standing.
      slot.reset();
      if (value <= UINT32_MAX) slot = static_cast<std::uint32_t>(value);
      field_ = Field::none;
      return true;
    }
    return other();
  }
  bool string(json::string_t& value) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && field_ == Field::document) {
      document.reset();
      if (isDocumentTag(value)) document = value;
      field_ = Field::none;
      return true;
    }
    return other();
  }
  bool start_object(std::size_t) {
    // At depth 1 the object is the value of a top-level field, so that field must be cleared
    // before going down. At depth 0 it is the message itself and no field is pending.
    if (depth_ == 1) other();
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // a list names no call
    if (depth_ == 1) other();
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(json::string_t& name) {
    // Keys deeper down are ignored, so a "callback" inside the payload is not mistaken for the
    // message's own.
    if (depth_ == 1) {
      field_ = name == "callback"   ? Field::callback
               : name == "error"    ? Field::error
               : name == "document" ? Field::document
                                    : Field::none;
    }
    return true;
  }
  // Stops without throwing; the fields gathered so far stay in the reader.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
  enum class Field { none, callback, error, document };

  // A value of the wrong kind: the field it was written to no longer names anything.
  bool other() {
    // A bare value at the top level, such as 5 or null, has no fields to offer, so the parse ends.
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      if (field_ == Field::callback) callback.reset();
      if (field_ == Field::error) error.reset();
      if (field_ == Field::document) document.reset();
      field_ = Field::none;
    }
    return true;
  }

  // 0 before the outer object opens, 1 directly inside it, more within nested values.
  std::size_t depth_ = 0;
  // The top-level field whose value comes next; set by key() and back to none once that value is
  // seen.
  Field field_ = Field::none;
};

}  // namespace

std::string dumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks run from the command through the headers to the body, and the first failure decides the
// error text. The body is not looked at until all headers have been read.
Result<IpcCall> parseIpcRequest(const HttpRequest& request) {
  IpcCall call;
  auto command = commandFromUrl(request.url);
  if (!command) return fail(command.error());
  call.command = std::move(command.value());

  const std::string* key = findHeader(request, keyHeader);
  if (key == nullptr) return fail("missing X-Tolvara-Key header");
  const std::string* callback = findHeader(request, callbackHeader);
  if (callback == nullptr) return fail("missing X-Tolvara-Callback header");
  const std::string* error = findHeader(request, errorHeader);
  if (error == nullptr) return fail("missing X-Tolvara-Error header");
  const std::string* origin = findHeader(request, "origin");
  if (origin == nullptr) return fail("missing Origin header");
  if (!parseUrl(*origin)) return fail("Origin header is not a valid URL");

  auto callbackNumber = parseNumber(*callback, "X-Tolvara-Callback header");
  if (!callbackNumber) return fail(callbackNumber.error());
  auto errorNumber = parseNumber(*error, "X-Tolvara-Error header");
  if (!errorNumber) return fail(errorNumber.error());
  call.callback = callbackNumber.value();
  call.error = errorNumber.value();
  call.key = *key;
  call.senderUrl = *origin;

  const std::string type = contentTypeOf(request);
  if (type == "application/json") {
    const std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    // Has to come before the parse, which would build the whole nested tree.
    if (nestsTooDeeply(text)) return fail("request body nests too deeply");
    // An empty body is not valid JSON, so it is handled apart and counts as a call with no
    // arguments, {}.
    if (request.body.empty()) {
      call.payload = nlohmann::json::object();
    } else {
      // The final false turns exceptions off; a fault yields a discarded value, which the next
      // line tests.
      auto parsed = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
      if (parsed.is_discarded()) return fail("request body is not valid JSON");
      call.payload = std::move(parsed);
    }
  } else if (type == "application/octet-stream") {
    // Bytes go into the payload's other alternative untouched, with neither depth check nor parse.
    call.payload = request.body;
  } else {
    return fail("unknown content type");
  }
  return call;
}

Result<IpcCall> parseIpcMessage(std::string_view message, std::string_view pageUrl) {
  if (nestsTooDeeply(message)) return fail("message nests too deeply");
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("message is not a JSON object");
  IpcCall call;
  // The pointer leads into `parsed`, so the strings are copied into the call below. A field of
  // another type counts as missing.
  const auto text = [&](const char* name) -> const std::string* {
    const auto it = parsed.find(name);
    return (it != parsed.end() && it->is_string()) ? it->get_ptr<const std::string*>() : nullptr;
  };
  // Strict about kind as well as range: "7", 7.0 and -1 are refused, as is a value above
  // 4294967295.
  const auto number = [&](const char* name) -> std::optional<std::uint32_t> {
    const auto it = parsed.find(name);
    if (it == parsed.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto value = it->get<std::uint64_t>();
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  };
  const std::string* cmd = text("cmd");
  if (cmd == nullptr || cmd->empty()) return fail("message has no command");
  const std::string* key = text("key");
  if (key == nullptr) return fail("message has no key");
  const auto callback = number("callback");
  if (!callback) return fail("message has no callback number");
  const auto error = number("error");
  if (!error) return fail("message has no error number");
  call.command = *cmd;
  call.key = *key;
  call.callback = *callback;
  call.error = *error;
  call.senderUrl = std::string(pageUrl);

  const auto payload = parsed.find("payload");
  const auto bytes = parsed.find("bytes");
  // Only a literal true marks the payload as bytes; with anything else the payload is plain JSON,
  // even if it is a list of numbers.
  if (bytes != parsed.end() && bytes->is_boolean() && bytes->get<bool>()) {
    if (payload == parsed.end() || !payload->is_array()) return fail("message bytes are not a list of numbers");
    std::vector<std::uint8_t> raw;
    raw.reserve(payload->size());
    for (const auto& item : *payload) {
      // The range is checked before the cast, which would turn 256 into 0. So [0, 255] passes,
      // while one 256, -1 or 1.5 fails the whole message.
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
        return fail("message bytes are not a list of numbers");
      }
      raw.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    call.payload = std::move(raw);
  } else {
    // A missing payload becomes {}, as an empty request body does, but an explicit null stays
    // null.
    call.payload = payload == parsed.end() ? nlohmann::json::object() : *payload;
  }
  return call;
}

// The status tells success from failure and the content type tells bytes from JSON. A failure's
// message travels as a JSON string, quotes included.
HttpResponse replyResponse(const IpcReply& reply, std::string_view pageOrigin) {
  HttpResponse response;
  response.status = reply.ok ? 200 : 400;
  response.reason = reply.ok ? "OK" : "Bad Request";
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply.value)) {
    response.body = *bytes;
    response.headers.push_back({"Content-Type", "application/octet-stream"});
  } else {
    const std::string text = dumpJson(std::get<nlohmann::json>(reply.value));
    response.body.assign(text.begin(), text.end());
    response.headers.push_back({"Content-Type", "application/json"});
  }
  // The page and the channel have different origins, so without this header the engine keeps the
  // reply from the page's script.
  response.headers.push_back({"Access-Control-Allow-Origin", std::string(pageOrigin)});
  response.headers.push_back({"Access-Control-Expose-Headers", "Content-Type"});
  return response;
}

// A preflight has to be sorted out before parseIpcRequest, which would refuse it for its missing
// headers.
bool isPreflight(const HttpRequest& request) { return request.method == "OPTIONS"; }

HttpResponse preflightResponse(std::string_view pageOrigin) {
  HttpResponse response;
  response.status = 204;
  response.reason = "No Content";
  response.headers.push_back({"Access-Control-Allow-Origin", std::string(pageOrigin)});
  response.headers.push_back({"Access-Control-Allow-Methods", "POST"});
  // Must name each of the channel's own request headers; a header the script sends that is not
  // listed here makes the engine block the call.
  response.headers.push_back(
      {"Access-Control-Allow-Headers", "Content-Type, X-Tolvara-Callback, X-Tolvara-Error, X-Tolvara-Key"});
  // In seconds: the engine may reuse this answer for up to ten minutes before asking again.
  response.headers.push_back({"Access-Control-Max-Age", "600"});
  return response;
}

std::optional<ReplyAddress> readReplyAddress(std::string_view message) {
  AddressReader reader;
  // The result says whether the whole text was read; the fields found before a fault still count.
  (void)nlohmann::json::sax_parse(message, &reader);
  // For {"callback":7,"error":8,"document":"a1","payload":[ the text breaks off inside the list,
  // yet all three fields are already held and the address is 7, 8, "a1".
  if (!reader.callback || !reader.error || !reader.document) return std::nullopt;
  return ReplyAddress{*reader.callback, *reader.error, std::move(*reader.document)};
}

std::string replyMessage(const IpcReply& reply, const std::optional<ReplyAddress>& address) {
  nlohmann::json out{{"ok", reply.ok}};
  if (address) {
    out["callback"] = address->callback;
    out["error"] = address->error;
    out["document"] = address->document;
  }
  // Every field always written: the page reads only the reply's own fields, never inherited ones.
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply.value)) {
    out["bytes"] = true;
    // The vector becomes a JSON list of numbers, so bytes 1 and 255 are written as [1,255].
    out["value"] = *bytes;
  } else {
    out["bytes"] = false;
    out["value"] = std::get<nlohmann::json>(reply.value);
  }
  return dumpJson(out);
}

Origin classifyOrigin(std::string_view senderUrl, std::string_view pageOrigin,
                      const std::vector<std::string>& customSchemes) {
  // The default answer: a sender is remote unless one of the rules below matches, which includes
  // URLs that can't be parsed or have no authority.
  const Origin remote{false, std::string(senderUrl)};
  const auto sender = parseUrl(senderUrl);
  const auto page = parseUrl(pageOrigin);
  if (!sender || !page || !sender.value().hasAuthority) return remote;
  const Url& s = sender.value();
  const Url& p = page.value();
  const bool pageIsHttp = p.scheme == "http" || p.scheme == "https";

  // Below the page origin: same scheme, host and port.
  if (s.scheme == p.scheme && sameHost(s.host, p.host) && s.port == p.port && s.userInfo.empty()) {
    return Origin{true, std::string(senderUrl)};
  }
  if (pageIsHttp) {
    // An engine that serves the page as http(s)://<scheme>.localhost intercepts that host, so any
    // sender there is ours. Engines with a custom page scheme reach real loopback servers under
    // http(s), which must stay remote.
    if ((s.scheme == "http" || s.scheme == "https") && s.host == p.host) {
      return Origin{true, std::string(senderUrl)};
    }
    for (const auto& scheme : customSchemes) {
      if (s.host == scheme + ".localhost" && (s.scheme == "http" || s.scheme == "https")) {
        return Origin{true, std::string(senderUrl)};
      }
    }
  } else {
    for (const auto& scheme : customSchemes) {
      if (s.scheme == scheme && sameHost(s.host, "localhost") && !s.port && s.userInfo.empty()) {
        return Origin{true, std::string(senderUrl)};
      }
    }
  }
  return remote;
}

// Sixteen random bytes make 32 digits. If the source fails, the error is passed on and no key is
// made from the unfilled buffer.
Result<std::string> generateIpcKey() {
  std::uint8_t bytes[16];
  if (auto filled = fillRandomBytes(bytes); !filled) {
    return fail("cannot read the system's random source: " + filled.error());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (const std::uint8_t b : bytes) {
    // High half first, so the byte 0x3f is written as "3f".
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0xf]);
  }
  return key;
}

bool keysEqual(std::string_view expected, std::string_view received) {
  // The length difference is recorded up front because the loop can't see it: for "ab" against
  // "abc" each compared character agrees.
  unsigned diff = expected.size() == received.size() ? 0U : 1U;
  // Runs over the full expected key with no early exit and gathers differences by OR, so the
  // number of rounds depends only on the expected length. Missing characters are read as '\0' to
  // stay inside `received`.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char r = i < received.size() ? received[i] : '\0';
    diff |= static_cast<unsigned>(static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(r));
  }
  return diff == 0;
}

// Works byte by byte, so a line break becomes one "?" and a two-byte UTF-8 character becomes two.
// A key longer than 64 bytes is cut there and marked with "...", which comes on top of the 64.
std::string printableKey(std::string_view key) {
  std::string out;
  for (char c : key.substr(0, 64)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7f ? c : '?');
  }
  if (key.size() > 64) out += "...";
  return out;
}

}  // namespace tolvara::host
