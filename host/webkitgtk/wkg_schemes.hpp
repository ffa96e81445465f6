#pragma once
// Adapts WebKit's custom-scheme requests to the core's SchemeRequest/SchemeResponse.

#include <optional>

#include <webkit2/webkit2.h>

#include "host/engine.hpp"

namespace tolvara::host::webkitgtk {

// Reads URL, method, headers (names lower-cased) and body; nullopt when the request cannot be
// represented (no URL, a URL that does not parse, no method, an unreadable body).
[[nodiscard]] std::optional<SchemeRequest> readSchemeRequest(WebKitURISchemeRequest* request);

// Answers with status, reason, headers and body. Header values with bytes other than visible
// ASCII or tab are left out; a response WebKit cannot take (bad status or header name) becomes
// a 400 "Bad Request" without body.
void finishSchemeRequest(WebKitURISchemeRequest* request, SchemeResponse response);

// Answers 400 "Bad Request" without body.
void finishBadRequest(WebKitURISchemeRequest* request);

}  // namespace tolvara::host::webkitgtk
