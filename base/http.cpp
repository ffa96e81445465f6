/*
 * Holds the rules for which HTTP header names and values may be sent, and applies them to requests
 * and responses. normalisedResponse ties the pieces together: a bad status or header name replaces
 * the whole response with a 400, while a bad value costs only that header. The functions keep no
 * state.
 */
#include "base/http.hpp"

#include <algorithm>
#include <utility>

namespace tolvara {

bool isHeaderName(std::string_view name) noexcept {
  // all_of is true for an empty range, so the empty name has to be refused separately.
  if (name.empty()) return false;
  // Together with letters and digits these are the characters of an HTTP token; a space, a colon
  // or a non-ASCII byte makes the name invalid.
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool isSendableHeaderValue(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Carriage return and line feed are refused, so a value cannot start a further line in
    // headerText. An empty value passes.
    if (!(b == '\t' || (b >= 0x20 && b < 0x7f))) return false;
  }
  return true;
}

std::vector<HttpHeader> sendableHeaders(std::span<const HttpHeader> headers) {
  std::vector<HttpHeader> out;
  for (const HttpHeader& h : headers) {
    if (isSendableHeaderValue(h.value)) out.push_back(h);
  }
  return out;
}

std::string headerText(std::span<const HttpHeader> headers) {
  std::string text;
  for (const HttpHeader& h : headers) {
    // Every line ends in a bare line feed, including the last; with nothing to send the text is
    // empty.
    if (isSendableHeaderValue(h.value)) text += h.name + ": " + h.value + "\n";
  }
  return text;
}

std::string_view reasonPhraseOf(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // A status without a row, such as 299, also reads "OK", so the phrase does not show whether a
    // code is listed.
    default: return "OK";
  }
}

// A request without headers passes.
bool hasValidHeaderNames(const HttpRequest& request) noexcept {
  return std::all_of(request.headers.begin(), request.headers.end(),
                     [](const HttpHeader& header) { return isHeaderName(header.name); });
}

// Built from scratch, so nothing of a rejected response's headers or body is carried over.
HttpResponse badRequestResponse() {
  HttpResponse response;
  response.status = 400;
  response.reason = "Bad Request";
  return response;
}

// The response is taken by value, so the edits below do not touch the caller's copy unless it was
// moved in.
HttpResponse normalisedResponse(HttpResponse response) {
  if (response.status < 100 || response.status > 999) return badRequestResponse();
  for (const HttpHeader& header : response.headers) {
    if (!isHeaderName(header.name)) return badRequestResponse();
  }
  // Names are checked first over the full list, so a bad name rejects the response even if that
  // header's value would have been dropped here.
  response.headers = sendableHeaders(response.headers);
  // Only an empty reason is filled in: 404 without one becomes "Not Found", while a custom phrase
  // is kept.
  if (response.reason.empty()) response.reason = std::string(reasonPhraseOf(response.status));
  return response;
}

}  // namespace tolvara
