#pragma once
// Request answering: WebKit's custom-scheme requests read into the core's HttpRequest and
// finished with its HttpResponse, the answers of the asset scheme and of the command channel
// scheme, and the message channel with its held reply. Main thread only.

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

// The asset scheme's handler: the request's web view has the core answer it at once; 400 "Bad
// Request" when the request cannot be read or comes from no web view of ours.
void answerAssetScheme(WebKitURISchemeRequest* request, gpointer);

// The command channel scheme's handler: the request is held until the core answers it (at most
// once, now or later) or never (a wrong key); 400 "Bad Request" as for the asset scheme.
void answerIpcScheme(WebKitURISchemeRequest* request, gpointer);

// The message channel: hands the text the page posted (`value`) and the posting document's URL
// (`pageUrl`, may be nullptr) to services.handleIpcMessage, holding `reply` until the core answers
// (at most once). False, and nothing held, when the core takes no messages.
[[nodiscard]] bool answerScriptMessage(const WebViewServices& services, JSCValue* value,
                                       WebKitScriptMessageReply* reply, const char* pageUrl);

}  // namespace tolvara::host::webkitgtk
