#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/bundle.hpp"
#include "assets/sniffer.hpp"
#include "base/http.hpp"
#include "base/result.hpp"

namespace tolvara {

// The outcome of one resolution: the bytes to send and their content type.
struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string contentType;
};

// Answers one request under `pageOrigin` (e.g. "tolvara://localhost") from `bundle`: 200 with
// "access-control-allow-origin" and "content-type", or 500 "text/plain" when not even the page
// document loads. Reads only the request's URL; never throws for any URL. Stateless, thread-safe.
[[nodiscard]] HttpResponse serveAssetRequest(const AssetBundle& bundle, std::string_view pageOrigin,
                                             const HttpRequest& request);

// The lookup path of a request URL under `pageOrigin`: query and fragment cut, one trailing "/"
// removed, percent-decoded as repaired UTF-8, one leading "/" removed; "index.html" when empty.
[[nodiscard]] std::string lookupPathOf(std::string_view pageOrigin, std::string_view url);

// Serves a lookup path through the fallback chain (the path, + ".html", + "/index.html", then
// "/index.html"); the error "asset not found: <path>" when none of them loads.
[[nodiscard]] Result<ServedAsset> resolveAsset(const AssetBundle& bundle, std::string_view lookupPath);

// The bundle key of a text: segments split at "/" and "\", empty and "." dropped, ".." kept,
// joined behind a leading "/" ("/" alone when nothing is left).
[[nodiscard]] std::string assetKeyOf(std::string_view text);

// Content type of a served body for the requested lookup path: sniffed from the bytes unless the
// path ends with ".svg" or sniffing says "text/plain", else by the path's suffix.
[[nodiscard]] std::string contentTypeOf(std::span<const std::uint8_t> body, std::string_view lookupPath);

// Content type by the text after the last "." of `lookupPath` (the whole path without a ".");
// exact case; "text/html" for any suffix not in the table.
[[nodiscard]] std::string_view contentTypeByName(std::string_view lookupPath) noexcept;

}  // namespace tolvara
