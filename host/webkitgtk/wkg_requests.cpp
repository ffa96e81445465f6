/*
 * Translates between WebKit's custom-scheme requests and script messages on one side and the
 * core's services on the other. Both scheme handlers find the view behind a request, read the
 * request with readSchemeRequest and pass it to that view's services; every scheme answer, good or
 * bad, leaves through finish. The asset path answers before its handler returns, while the command
 * and message paths hand the core a callback that keeps the WebKit objects referenced. No state is
 * shared between requests: what must outlive a call lives in that callback.
 */
#include "host/webkitgtk/wkg_requests.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "host/webkitgtk/wkg_webview.hpp"

namespace tolvara::host::webkitgtk {
namespace {

// Appends the stream to `body` in chunks of up to 16384 bytes until a read returns 0, so a body of
// 40000 bytes takes at least three reads. After a read error `body` still holds what came before
// it; readSchemeRequest then drops the whole request. The stream reference is ours and is released
// on both ways out of the loop.
bool readBody(WebKitURISchemeRequest* request, std::vector<std::uint8_t>& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return true;  // no body (GET and the like)
  bool ok = true;
  std::uint8_t chunk[16384];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      ok = false;
      break;
    }
    if (n == 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return ok;
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, SoupMessageHeaders* headers,
            const char* contentType, std::vector<std::uint8_t> body) {
  // The stream takes the buffer over, no copy: WebKit may read it after this call returns, and the
  // page script alone is megabytes.
  const std::size_t size = body.size();
  // GBytes releases its memory through a C callback, so the vector itself moves to the heap and is
  // deleted when the last reference to the bytes goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, +[](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps the bytes alive and the response keeps the stream alive, so each of our own
  // references can go as soon as the next object exists.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (contentType != nullptr) webkit_uri_scheme_response_set_content_type(response, contentType);
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void answerAssetRequest(WebKitURISchemeRequest* request, const WebViewServices& services) {
  std::optional<HttpRequest> read = readSchemeRequest(request);
  if (!read || !services.serveAsset) {
    finishBadRequest(request);
    return;
  }
  finishSchemeRequest(request, services.serveAsset(*read));
}

void answerIpcRequest(WebKitURISchemeRequest* request, const WebViewServices& services) {
  std::optional<HttpRequest> read = readSchemeRequest(request);
  if (!read || !services.handleIpcRequest) {
    finishBadRequest(request);
    return;
  }
  // The core may answer later from the main loop, or never (a wrong key): hold the request.
  g_object_ref(request);
  auto held = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  // The core answers at most once.
  services.handleIpcRequest(*read,
                            [held](HttpResponse response) { finishSchemeRequest(held.get(), std::move(response)); });
}

}  // namespace

std::optional<HttpRequest> readSchemeRequest(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (uri == nullptr || method == nullptr || *method == '\0') return std::nullopt;
  // Only a check: out.url carries the text exactly as WebKit gave it. A relative reference such as
  // "index.html" has no scheme and fails here.
  if (!g_uri_is_valid(uri, G_URI_FLAGS_ENCODED, nullptr)) return std::nullopt;
  HttpRequest out;
  out.url = uri;
  out.method = method;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    // A header that the iterator yields twice becomes two entries; nothing is merged here.
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      out.headers.push_back(HttpHeader{asciiLower(name), value});
    }
  }
  if (!readBody(request, out.body)) return std::nullopt;
  return out;
}

void finishSchemeRequest(WebKitURISchemeRequest* request, HttpResponse response) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string contentType;
  // Appending keeps repeated names, such as several Set-Cookie lines. If Content-Type comes twice,
  // both stay in the list and the last one becomes the MIME type; an empty value leaves the type
  // unset.
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) contentType = value;
  }
  // WebKit takes the MIME type from the response object, not from the header list.
  finish(request, response.status, response.reason.c_str(), headers,
         contentType.empty() ? nullptr : contentType.c_str(), std::move(response.body));
}

void finishBadRequest(WebKitURISchemeRequest* request) { finish(request, 400, "Bad Request", nullptr, nullptr, {}); }

void answerAssetScheme(WebKitURISchemeRequest* request, gpointer) {
  // The services come from the view that made the request, so each view is answered by its own. A
  // view whose key was cleared by forget or the destructor yields nullptr here and gets the 400.
  if (WkgWebView* view = WkgWebView::fromWebView(webkit_uri_scheme_request_get_web_view(request))) {
    answerAssetRequest(request, view->services());
  } else {
    finishBadRequest(request);
  }
}

void answerIpcScheme(WebKitURISchemeRequest* request, gpointer) {
  if (WkgWebView* view = WkgWebView::fromWebView(webkit_uri_scheme_request_get_web_view(request))) {
    answerIpcRequest(request, view->services());
  } else {
    finishBadRequest(request);
  }
}

bool answerScriptMessage(const WebViewServices& services, JSCValue* value, WebKitScriptMessageReply* reply,
                         const char* pageUrl) {
  if (!services.handleIpcMessage) return false;
  // This is JavaScript's own string conversion, not JSON: a posted plain object arrives as
  // "[object Object]". A failed conversion gives nullptr and is passed on as an empty message.
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);

  // The reply may come later (worker commands): keep it, and the script context the message came
  // in, where the reply value has to be made, until then.
  struct Pending {
    // Takes one reference on each object and the destructor gives both back; a copy would release
    // them twice, hence the deleted copy operations.
    Pending(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // Shared because the callback may be copied. When its last copy is destroyed, answered or not,
  // the reply and the context are released.
  auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
  // The core answers at most once.
  services.handleIpcMessage(message, pageUrl != nullptr ? pageUrl : "", [pending](std::string answer) {
    JSCValue* result = jsc_value_new_string(pending->context, answer.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  });
  // True means the message was taken, not that it has been answered yet.
  return true;
}

}  // namespace tolvara::host::webkitgtk
