#pragma once
// The command channel: reading calls from the "ipc" scheme or the message channel, the per-process
// key, origin classification and the form of replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "host/engine.hpp"
#include "host/permissions.hpp"

namespace tolvara::host {

// Header names the transport script sends (lower case, as engines hand them over).
inline constexpr const char* callbackHeader = "x-tolvara-callback";
inline constexpr const char* errorHeader = "x-tolvara-error";
inline constexpr const char* keyHeader = "x-tolvara-key";

// A call's data: JSON, or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One call as the page sent it.
struct IpcCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Payload payload;
  std::string key;
  std::string senderUrl;  // the "Origin" header, or the posting document's URL
};

// The answer to a call: a JSON value or bytes on success, an error message on failure.
struct IpcReply {
  bool ok = true;
  Payload value;
  [[nodiscard]] static IpcReply success(Payload value) { return IpcReply{true, std::move(value)}; }
  [[nodiscard]] static IpcReply failure(const std::string& message) { return IpcReply{false, nlohmann::json(message)}; }
};

// JSON text of a value; invalid UTF-8 in its strings becomes U+FFFD instead of an exception.
[[nodiscard]] std::string dumpJson(const nlohmann::json& value);

// Reads a call from a request on the "ipc" scheme; the error is the channel's message for a missing
// or unreadable header, an unknown content type or a body that is not JSON.
[[nodiscard]] Result<IpcCall> parseIpcRequest(const HttpRequest& request);

// Reads a call posted through the message channel by the document at pageUrl.
[[nodiscard]] Result<IpcCall> parseIpcMessage(std::string_view message, std::string_view pageUrl);

// Where a message-channel reply goes. WebView2 hands replies to the page as bare message events, so
// each carries the call's two callback numbers and the tag of the document that posted it; the page
// settles a reply only when all three match a call it is waiting for. The tag is no secret: it keeps
// a late reply to a document that is gone away from the next document's calls of the same numbers.
struct ReplyAddress {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string document;  // 1 to 64 of [A-Za-z0-9_-]
};

// The reply address of a posted message: its top-level "callback", "error" and "document" fields,
// read even where the rest cannot be (too deep, not a call, cut short after them), so that an error
// still reaches its promise. Nothing when one of the three is missing or malformed.
[[nodiscard]] std::optional<ReplyAddress> readReplyAddress(std::string_view message);

// The response that carries a reply (or a channel error) back to the page at pageOrigin.
[[nodiscard]] HttpResponse replyResponse(const IpcReply& reply, std::string_view pageOrigin);

// True for the engine's CORS preflight ("OPTIONS") of a call: Chromium, and so WebView2, asks it
// before a cross-origin POST with the channel's own headers. It is no call and carries none of them.
[[nodiscard]] bool isPreflight(const HttpRequest& request);

// The answer to a preflight: the page at pageOrigin may POST with the channel's headers. Anything
// else still meets every check that a call meets.
[[nodiscard]] HttpResponse preflightResponse(std::string_view pageOrigin);

// The message-channel text that carries a reply: {"bytes", "callback", "document", "error", "ok",
// "value"}, where "bytes" says whether the value is a list of byte numbers. Without an address the
// text names no call, and the page settles nothing with it.
[[nodiscard]] std::string replyMessage(const IpcReply& reply, const std::optional<ReplyAddress>& address);

// Classifies a sender: local when it is the page origin's own scheme and host (or an https/http
// sender of an http page origin's host, or "<scheme>.localhost" beside such an origin); remote otherwise.
[[nodiscard]] Origin classifyOrigin(std::string_view senderUrl, std::string_view pageOrigin,
                                    const std::vector<std::string>& customSchemes);

// A fresh key from the system's random source as 32 hex digits; an error if the source fails.
[[nodiscard]] Result<std::string> generateIpcKey();

// Compares keys in time that does not depend on where they differ.
[[nodiscard]] bool keysEqual(std::string_view expected, std::string_view received);

// The received key made safe for one log line: printable ASCII, at most 64 characters.
[[nodiscard]] std::string printableKey(std::string_view key);

}  // namespace tolvara::host
