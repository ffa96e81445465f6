#pragma once
// Adapts WebKit's custom-scheme requests to the core's HttpRequest/HttpResponse.

#include <optional>

#include <webkit2/webkit2.h>

#include "host/engine.hpp"

namespace tolvara::host::webkitgtk {

// Reads URL, method, headers (names lower-cased) and body; nullopt when the request cannot be
// represented (no URL, a URL that does not parse, no method, an unreadable body). Header names are
// checked by the core.
[[nodiscard]] std::optional<HttpRequest> readSchemeRequest(WebKitURISchemeRequest* request);

// Answers with the core's normalised response: status, reason, headers and body as they are.
void finishSchemeRequest(WebKitURISchemeRequest* request, HttpResponse response);

// Answers 400 "Bad Request" without body.
void finishBadRequest(WebKitURISchemeRequest* request);

}  // namespace tolvara::host::webkitgtk
