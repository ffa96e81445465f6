#pragma once
// One HTTP exchange as every layer sees it: the web view's request on a custom scheme, the asset
// protocol's answer, the command channel's reply. Engines translate their own types to and from
// these; the checks an answer must pass before any engine takes it live here, once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"

namespace tolvara {

// One header: name (lower case when it comes from an engine or the asset protocol) and value.
struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string url;
  std::string method;
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

// Status, reason phrase, headers in the order they are sent, complete body.
struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

// True when `name` is a token by RFC 9110, the characters a header name may hold.
[[nodiscard]] bool isHeaderName(std::string_view name) noexcept;

// True when every header name of `request` is a token; a request with another name cannot be
// represented and is answered badRequestResponse().
[[nodiscard]] bool hasValidHeaderNames(const HttpRequest& request) noexcept;

// True when every byte of `value` is visible ASCII, space or tab, so an engine can take it.
[[nodiscard]] bool isSendableHeaderValue(std::string_view value) noexcept;

// The headers an engine host hands on: `headers` in order, leaving out any whose value is not
// sendable.
[[nodiscard]] std::vector<HttpHeader> sendableHeaders(std::span<const HttpHeader> headers);

// The sendable headers as one text, a "name: value" line ended by a line feed per header (the form
// WebView2 takes).
[[nodiscard]] std::string headerText(std::span<const HttpHeader> headers);

// The standard reason phrase of `status`, or "OK" for a status that has none.
[[nodiscard]] std::string_view reasonPhraseOf(int status) noexcept;

// 400 "Bad Request" without headers or body: the host's own answer to a request it cannot
// represent or a response an engine could not take.
[[nodiscard]] HttpResponse badRequestResponse();

// `response` as an engine may send it: the status kept when it lies in 100..999, the reason
// phrase filled in by reasonPhraseOf when empty, headers whose value is not sendable left out.
// A status out of range or a header name that is no token makes it badRequestResponse().
[[nodiscard]] HttpResponse normalisedResponse(HttpResponse response);

}  // namespace tolvara
