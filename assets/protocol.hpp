#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assets/bundle.hpp"
#include "assets/sniffer.hpp"

namespace tolvara {

// The name the page's scheme handler is registered under; first label of the page origin's host.
inline constexpr std::string_view AssetSchemeName = "tolvara";

// One header: name (lower case when produced here) and value.
struct HttpHeader {
  std::string name;
  std::string value;
};

// A request as the engine reports it; only `url` affects the answer.
struct AssetRequest {
  std::string url;
  std::string method = "GET";
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

// An answer: status, reason phrase, headers in the order they are sent, complete body.
struct AssetResponse {
  int status = 0;
  std::string reason;
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

// The outcome of one resolution: the bytes to send and their content type.
struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string contentType;
};

// Why nothing could be served; `message` is the text the 500 answer carries.
struct AssetError {
  std::string message;
};

// Answers one request under `pageOrigin` (e.g. "tolvara://localhost") from `bundle`: 200 with
// "access-control-allow-origin" and "content-type", or 500 "text/plain" when not even the page
// document loads. Reads only the request's URL; never throws for any URL. Stateless, thread-safe.
[[nodiscard]] AssetResponse serveAssetRequest(const AssetBundle& bundle,
                                              std::string_view pageOrigin,
                                              const AssetRequest& request);

// The lookup path of a request URL under `pageOrigin`: query and fragment cut, one trailing "/"
// removed, percent-decoded as repaired UTF-8, one leading "/" removed; "index.html" when empty.
[[nodiscard]] std::string lookupPathOf(std::string_view pageOrigin, std::string_view url);

// Serves a lookup path through the fallback chain (the path, + ".html", + "/index.html", then
// "/index.html"); an AssetError "asset not found: <path>" when none of them loads.
[[nodiscard]] std::variant<ServedAsset, AssetError> resolveAsset(const AssetBundle& bundle,
                                                                 std::string_view lookupPath);

// The bundle key of a text: segments split at "/" and "\", empty and "." dropped, ".." kept,
// joined behind a leading "/" ("/" alone when nothing is left).
[[nodiscard]] std::string assetKeyOf(std::string_view text);

// Content type of a served body for the requested lookup path: sniffed from the bytes unless the
// path ends with ".svg" or sniffing says "text/plain", else by the path's suffix.
[[nodiscard]] std::string contentTypeOf(std::span<const std::uint8_t> body,
                                        std::string_view lookupPath);

// Content type by the text after the last "." of `lookupPath` (the whole path without a ".");
// exact case; "text/html" for any suffix not in the table.
[[nodiscard]] std::string_view contentTypeByName(std::string_view lookupPath) noexcept;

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

}  // namespace tolvara
