/*
 * Tests the command channel from the arriving call to the reply. A call comes either as an HTTP
 * request, with its numbers, key and origin in headers, or as one JSON message, and both parsers
 * yield the same fields. Further tests cover which senders count as local, how keys are made,
 * compared and printed, and how a reply is written in either form. The last one recovers the
 * address of a reply from messages that may not parse as calls at all. The request helpers start
 * from a complete call and change one thing, so that a rejected row has a single cause.
 */
#include <gtest/gtest.h>

#include <set>

#include "host/ipc.hpp"

namespace tolvara::host {
namespace {

using Headers = std::vector<HttpHeader>;

// The defaults make a valid call: %3A decodes to ":" and %7C to "|", so the path names the command
// "plugin:opener|open_url". The body is copied byte for byte, but a literal passed for it ends at
// its first zero byte, so a body containing one needs a std::string built with an explicit length.
HttpRequest request(Headers headers, std::string body = "{\"url\":\"https://x\"}",
                    std::string url = "ipc://localhost/plugin%3Aopener%7Copen_url") {
  return HttpRequest{std::move(url), "POST", std::move(headers), std::vector<std::uint8_t>(body.begin(), body.end())};
}

// The complete set that the parser accepts, with names in lower case. Tests derive their variants
// from it, so a header that becomes mandatory must be added here too, or unrelated rows will fail.
Headers fullHeaders() {
  return {{"x-tolvara-key", "k"},
          {"x-tolvara-callback", "11"},
          {"x-tolvara-error", "12"},
          {"origin", "tolvara://localhost"},
          {"content-type", "application/json"}};
}

// Names are compared exactly, so a name in another letter case removes nothing and leaves the
// request complete.
Headers without(const std::string& name) {
  Headers headers = fullHeaders();
  std::erase_if(headers, [&](const auto& h) { return h.name == name; });
  return headers;
}

// The old header goes first, so the request never carries two of the same name. The new one lands
// at the end of the list.
Headers with(const std::string& name, const std::string& value) {
  Headers headers = without(name);
  headers.emplace_back(name, value);
  return headers;
}

TEST(ParseIpcRequest, ReadsCommandNumbersKeyOriginAndPayload) {
  const auto call = parseIpcRequest(request(fullHeaders()));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().command, "plugin:opener|open_url");
  EXPECT_EQ(call.value().callback, 11u);
  EXPECT_EQ(call.value().error, 12u);
  EXPECT_EQ(call.value().key, "k");
  EXPECT_EQ(call.value().senderUrl, "tolvara://localhost");
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces. std::get also checks the kind of payload, as it throws if the variant holds
  // bytes instead of JSON.
  EXPECT_EQ(std::get<nlohmann::json>(call.value().payload), (nlohmann::json{{"url", "https://x"}}));

  // With this content type the body is not parsed but handed on as raw bytes, so the other
  // alternative of the payload is expected.
  const auto bytes = parseIpcRequest(request(with("content-type", "application/octet-stream"), "\x01\x02"));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.value().payload), (std::vector<std::uint8_t>{1, 2}));

  // 256 nested lists are still accepted. Together with the rejected body of 100000 in the next
  // test, this row keeps the depth limit from being lowered below 256 or dropped.
  const auto deepest = parseIpcRequest(request(fullHeaders(), std::string(256, '[') + std::string(256, ']')));
  EXPECT_TRUE(deepest.ok()) << deepest.error();

  // The media type is matched without regard to letter case or to parameters after the semicolon,
  // and an empty JSON body counts as an empty object rather than as a syntax error.
  const auto charset = parseIpcRequest(request(with("content-type", "Application/JSON; charset=utf-8"), ""));
  ASSERT_TRUE(charset.ok()) << charset.error();
  EXPECT_EQ(std::get<nlohmann::json>(charset.value().payload), nlohmann::json::object());
}

TEST(ParseIpcRequest, AnswersMissingOrUnreadableDataWithTheChannelsMessages) {
  struct Case {
    const char* name;
    HttpRequest request;
    const char* message;
  };
  // Callback numbers must fit 32 bits without a sign: 99999999999 exceeds 4294967295 and gets the
  // same message as a word or "-1". The deep body is well-formed JSON, so only its nesting can be
  // the reason for refusing it.
  const Case cases[] = {
      {"no key", request(without("x-tolvara-key")), "missing X-Tolvara-Key header"},
      {"no callback", request(without("x-tolvara-callback")), "missing X-Tolvara-Callback header"},
      {"no error", request(without("x-tolvara-error")), "missing X-Tolvara-Error header"},
      {"no origin", request(without("origin")), "missing Origin header"},
      {"bad origin", request(with("origin", "not a url")), "Origin header is not a valid URL"},
      {"no type", request(without("content-type")), "unknown content type"},
      {"text type", request(with("content-type", "text/plain")), "unknown content type"},
      {"callback word", request(with("x-tolvara-callback", "eleven")),
       "X-Tolvara-Callback header is not a callback number"},
      {"negative error", request(with("x-tolvara-error", "-1")), "X-Tolvara-Error header is not a callback number"},
      {"huge callback", request(with("x-tolvara-callback", "99999999999")),
       "X-Tolvara-Callback header is not a callback number"},
      {"bad json", request(fullHeaders(), "{\"url\":"), "request body is not valid JSON"},
      {"deep json", request(fullHeaders(), std::string(100000, '[') + std::string(100000, ']')),
       "request body nests too deeply"},
      {"no command", request(fullHeaders(), "{}", "ipc://localhost/"), "request URL has no command"},
      {"bad escape", request(fullHeaders(), "{}", "ipc://localhost/plugin%3"), "command name is not percent-encoded"},
      {"bad hex", request(fullHeaders(), "{}", "ipc://localhost/a%zz"), "command name is not percent-encoded"},
  };
  for (const auto& c : cases) {
    const auto call = parseIpcRequest(c.request);
    ASSERT_FALSE(call.ok()) << c.name;
    EXPECT_EQ(call.error(), c.message) << c.name;
  }
}

TEST(ParseIpcMessage, ReadsMessageFieldsAndRejectsBadOnes) {
  // The sender is passed beside the message, not read from it, and is kept with its path.
  const auto call = parseIpcMessage(R"({"cmd":"plugin:app|name","callback":1,"error":2,"key":"k","payload":{"a":1}})",
                                    "tolvara://localhost/index.html");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().command, "plugin:app|name");
  EXPECT_EQ(call.value().senderUrl, "tolvara://localhost/index.html");
  EXPECT_EQ(std::get<nlohmann::json>(call.value().payload), (nlohmann::json{{"a", 1}}));

  // The "bytes" flag turns a list of numbers into raw bytes; 255 is the largest that fits, and 256
  // is refused in the table below. The sender "u" is no URL and yet the call parses, so this
  // parser leaves judging the sender to others, unlike the request parser with its Origin header.
  const auto bytes = parseIpcMessage(R"({"cmd":"c","callback":1,"error":2,"key":"k","bytes":true,"payload":[0,255]})",
                                     "u");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.value().payload), (std::vector<std::uint8_t>{0, 255}));

  struct Case {
    std::string message;
    const char* error;
  };
  // In the last row a second brace directly after the first is already a syntax error, yet the
  // nesting message is expected. The depth therefore has to be judged ahead of the syntax.
  const Case cases[] = {
      {"not json", "message is not a JSON object"},
      {"[1]", "message is not a JSON object"},
      {R"({"callback":1,"error":2,"key":"k"})", "message has no command"},
      {R"({"cmd":"c","callback":1,"error":2})", "message has no key"},
      {R"({"cmd":"c","callback":-1,"error":2,"key":"k"})", "message has no callback number"},
      {R"({"cmd":"c","callback":1,"key":"k"})", "message has no error number"},
      {R"({"cmd":"c","callback":1,"error":2,"key":"k","bytes":true,"payload":[256]})",
       "message bytes are not a list of numbers"},
      {"{\"payload\":" + std::string(300, '{') + std::string(300, '}') + "}", "message nests too deeply"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseIpcMessage(c.message, "u");
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error(), c.error) << c.message;
  }
}

TEST(ClassifyOrigin, TreatsOnlyTheProgramsOwnOriginsAsLocal) {
  const std::vector<std::string> schemes = {"tolvara", "ipc"};
  struct Case {
    const char* sender;
    const char* pageOrigin;
    bool local;
  };
  const Case cases[] = {
      // WebKitGTK: custom-scheme page origin.
      {"tolvara://localhost", "tolvara://localhost", true},
      {"tolvara://localhost/index.html", "tolvara://localhost", true},
      {"ipc://localhost", "tolvara://localhost", true},
      {"TOLVARA://LOCALHOST/", "tolvara://localhost", true},
      {"tolvara://evil.example", "tolvara://localhost", false},
      {"tolvara://localhost:8080", "tolvara://localhost", false},
      {"tolvara://user@localhost", "tolvara://localhost", false},
      {"other://localhost", "tolvara://localhost", false},
      {"http://localhost", "tolvara://localhost", false},
      {"http://localhost:8080/page", "tolvara://localhost", false},
      {"http://tolvara.localhost", "tolvara://localhost", false},
      {"https://example.org", "tolvara://localhost", false},
      {"null", "tolvara://localhost", false},
      {"", "tolvara://localhost", false},
      {"file:///home/user/page.html", "tolvara://localhost", false},
      // WebView2: the page origin is http on a reserved host.
      {"http://tolvara.localhost", "http://tolvara.localhost", true},
      {"https://tolvara.localhost/x", "http://tolvara.localhost", true},
      {"http://ipc.localhost", "http://tolvara.localhost", true},
      {"http://other.localhost", "http://tolvara.localhost", false},
      {"http://localhost", "http://tolvara.localhost", false},
      {"https://example.org", "http://tolvara.localhost", false},
  };
  for (const auto& c : cases) {
    const Origin origin = classifyOrigin(c.sender, c.pageOrigin, schemes);
    EXPECT_EQ(origin.local, c.local) << c.sender << " beside " << c.pageOrigin;
    // The sender is reported exactly as it came, not normalised, even when it is "null" or in
    // capitals.
    EXPECT_EQ(origin.url, c.sender);
  }
}

TEST(IpcKey, IsFreshHexFromTheRandomSourceAndComparedExactly) {
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    const auto key = generateIpcKey();
    ASSERT_TRUE(key.ok()) << key.error();
    // 32 hex digits hold 128 bits. The length has to be checked before the digits, since the
    // search for a foreign character also finds nothing in an empty string.
    ASSERT_EQ(key.value().size(), 32u);
    EXPECT_EQ(key.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(key.value());
  }
  // A set drops duplicates, so a size of four proves that no key came twice.
  EXPECT_EQ(keys.size(), 4u);

  // A shared beginning is not enough: a shorter or longer key differs, whichever side has the
  // extra characters.
  EXPECT_TRUE(keysEqual("abc", "abc"));
  EXPECT_FALSE(keysEqual("abc", "abd"));
  EXPECT_FALSE(keysEqual("abc", "ab"));
  EXPECT_FALSE(keysEqual("abc", "abcd"));
  EXPECT_FALSE(keysEqual("abc", ""));
  // The newline and the control character each become "?", so a printed key stays on one line.
  // Long keys are cut: 70 characters give the first 64 and three dots.
  EXPECT_EQ(printableKey("a\nb\x01"), "a?b?");
  EXPECT_EQ(printableKey(std::string(70, 'k')), std::string(64, 'k') + "...");
}

TEST(ReplyResponse, CarriesStatusBodyAndTheHeadersThePageNeeds) {
  const HttpResponse ok = replyResponse(IpcReply::success(nlohmann::json{{"a", 1}}), "tolvara://localhost");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), R"({"a":1})");
  const Headers expected = {{"Content-Type", "application/json"},
                            {"Access-Control-Allow-Origin", "tolvara://localhost"},
                            {"Access-Control-Expose-Headers", "Content-Type"}};
  // Comparing whole lists also fixes the order of the headers, which the check of headers[0] below
  // relies on.
  EXPECT_EQ(ok.headers, expected);

  // An error travels as a JSON string, quotes included, so the page can decode it in the same way
  // as a successful JSON value.
  const HttpResponse error = replyResponse(IpcReply::failure("Command x not found"), "tolvara://localhost");
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "\"Command x not found\"");

  const HttpResponse bytes = replyResponse(IpcReply::success(std::vector<std::uint8_t>{7}), "o");
  EXPECT_EQ(bytes.body, std::vector<std::uint8_t>{7});
  EXPECT_EQ(bytes.headers[0].value, "application/octet-stream");
}

TEST(ReplyMessage, NamesItsCallAndSaysWhetherTheValueIsBytes) {
  // The numbers are the callback 7 and the error 8. Both go into every addressed reply, and "ok"
  // tells the page which of them applies. The expected texts list their keys alphabetically, the
  // order in which nlohmann::json writes objects by default.
  const ReplyAddress address{7, 8, "d0c"};
  EXPECT_EQ(replyMessage(IpcReply::failure("no"), address),
            R"({"bytes":false,"callback":7,"document":"d0c","error":8,"ok":false,"value":"no"})");
  EXPECT_EQ(replyMessage(IpcReply::success(nullptr), address),
            R"({"bytes":false,"callback":7,"document":"d0c","error":8,"ok":true,"value":null})");
  // The largest 32-bit number must come out as 4294967295; a detour through a signed type would
  // print -1. Bytes are written as a list of numbers, the same form in which a message brings them
  // in.
  EXPECT_EQ(replyMessage(IpcReply::success(std::vector<std::uint8_t>{0, 255}), ReplyAddress{UINT32_MAX, 0, "t"}),
            R"({"bytes":true,"callback":4294967295,"document":"t","error":0,"ok":true,"value":[0,255]})");
  // A reply to a message that named no call names none either.
  EXPECT_EQ(replyMessage(IpcReply::failure("message is not a JSON object"), std::nullopt),
            R"({"bytes":false,"ok":false,"value":"message is not a JSON object"})");
  // Text that is not UTF-8 is repaired, never an exception.
  EXPECT_EQ(replyMessage(IpcReply::success(nlohmann::json("a\xff")), std::nullopt),
            "{\"bytes\":false,\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

TEST(ReadReplyAddress, FindsTheCallEvenInAMessageThatIsNoCall) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    std::string message;
    std::optional<ReplyAddress> address;
  };
  // Only fields at the top level count: the callback 9 inside a payload is ignored even though it
  // comes first. Fields read before the text breaks off or nests too deeply still give an address,
  // so the failure can be reported to the waiting call. All three are required, the numbers as
  // whole 32-bit values, which rules out 1.0 and 4294967296, and the tag with 1 to 64 characters.
  const Case cases[] = {
      {"a call", R"({"callback":1,"error":2,"document":"ab-_9Z","cmd":"c","key":"k","payload":{}})",
       ReplyAddress{1, 2, "ab-_9Z"}},
      {"fields in any order", R"({"payload":[1,{"callback":9}],"document":"t","error":0,"callback":4294967295})",
       ReplyAddress{4294967295u, 0, "t"}},
      {"payload nested too deeply", R"({"callback":3,"error":4,"document":"t","payload":)" + deep + "}",
       ReplyAddress{3, 4, "t"}},
      {"cut short after the fields", R"({"callback":3,"error":4,"document":"t","payload":{"a":)", ReplyAddress{3, 4, "t"}},
      {"a repeated field counts as written last", R"({"callback":1,"callback":5,"error":2,"document":"t"})",
       ReplyAddress{5, 2, "t"}},
      {"a repeat of the wrong kind unnames it", R"({"callback":1,"error":2,"document":"t","callback":"1"})", std::nullopt},
      {"no document tag", R"({"callback":1,"error":2,"cmd":"c"})", std::nullopt},
      {"no error number", R"({"callback":1,"document":"t"})", std::nullopt},
      {"negative number", R"({"callback":-1,"error":2,"document":"t"})", std::nullopt},
      {"number too large", R"({"callback":4294967296,"error":2,"document":"t"})", std::nullopt},
      {"fraction", R"({"callback":1.0,"error":2,"document":"t"})", std::nullopt},
      {"number as text", R"({"callback":"1","error":2,"document":"t"})", std::nullopt},
      {"empty tag", R"({"callback":1,"error":2,"document":""})", std::nullopt},
      {"tag too long", R"({"callback":1,"error":2,"document":")" + std::string(65, 'a') + "\"}", std::nullopt},
      {"tag of 64", R"({"callback":1,"error":2,"document":")" + std::string(64, 'a') + "\"}",
       ReplyAddress{1, 2, std::string(64, 'a')}},
      {"tag with a quote", R"({"callback":1,"error":2,"document":"a\"b"})", std::nullopt},
      {"tag as an object", R"({"callback":1,"error":2,"document":{"document":"t"}})", std::nullopt},
      {"fields only inside the payload", R"({"payload":{"callback":1,"error":2,"document":"t"}})", std::nullopt},
      {"a list", R"([{"callback":1,"error":2,"document":"t"}])", std::nullopt},
      {"a number", "7", std::nullopt},
      {"not JSON", "tolvara-probe:{}", std::nullopt},
      {"deep list", deep, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = readReplyAddress(c.message);
    // Both sides must agree on whether there is an address before either is dereferenced.
    ASSERT_EQ(address.has_value(), c.address.has_value()) << c.name;
    // Here both are empty, as the row expects, so there are no fields to compare.
    if (!address) continue;
    EXPECT_EQ(address->callback, c.address->callback) << c.name;
    EXPECT_EQ(address->error, c.address->error) << c.name;
    EXPECT_EQ(address->document, c.address->document) << c.name;
  }
}

}  // namespace
}  // namespace tolvara::host
