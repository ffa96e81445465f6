// Headers, deferrals, the web resource request and response, and the environment.

#include <shlwapi.h>

#include "standin.hpp"

namespace standin {
namespace {

// Provides the COM objects behind web resource events and the environment, and opens the driver
// connection they rely on. createEnvironment connects, sends hello and, once the driver agrees,
// hands the program an Environment that makes the controller and the responses. makeRequestEvent
// turns a driver message into event arguments, and its callbacks later read what the program
// decided. Header collections share one list with their request or response, while iterators walk
// a copy. Header names match regardless of ASCII case; other bytes must be equal.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Holds its own copy of the headers, so changes to the collection do not disturb a walk in
// progress. It starts on the first header, without a MoveNext before it. at_ runs from 0 to the
// number of headers, and that last value means past the end.
class Iterator final : public Object<DefaultICoreWebView2HttpHeadersCollectionIterator> {
public:
  explicit Iterator(HeaderList headers)
      : Object("ICoreWebView2HttpHeadersCollectionIterator", {&IID_ICoreWebView2HttpHeadersCollectionIterator}),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    STANDIN_CALL("ICoreWebView2HttpHeadersCollectionIterator::GetCurrentHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    // Reached after the last header, and at once for an empty list.
    if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (const HRESULT hr = taskString(headers_[at_].first, name); FAILED(hr)) return hr;
    return taskString(headers_[at_].second, value);
  }
  STANDIN_GET("ICoreWebView2HttpHeadersCollectionIterator", HasCurrentHeader, BOOL, at_ < headers_.size() ? TRUE : FALSE)
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    STANDIN_CALL("ICoreWebView2HttpHeadersCollectionIterator::MoveNext");
    if (has == nullptr) return E_POINTER;
    // Stops at the end instead of running on. With two headers the first call moves to 1 and gives
    // TRUE, the second moves to 2 and gives FALSE, and further calls stay there.
    if (at_ < headers_.size()) ++at_;
    *has = at_ < headers_.size() ? TRUE : FALSE;
    return S_OK;
  }

private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

// Keeps the list's order and its duplicates, so a header that was added twice is returned twice.
HeaderList named(const HeaderList& all, const std::string& name) {
  HeaderList out;
  for (const auto& h : all) {
    if (sameName(h.first, name)) out.push_back(h);
  }
  return out;
}

HRESULT headerValue(const HeaderList& all, LPCWSTR name, LPWSTR* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const std::string wanted = utf8(name);
  // The first match wins; further values under the same name are reached through GetHeaders.
  for (const auto& h : all) {
    if (sameName(h.first, wanted)) return taskString(h.second, value);
  }
  *value = nullptr;
  // The output was set to null above, so a caller that frees it without looking at the result does
  // no harm.
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// No matching header is not an error: the caller still gets an iterator, one that has no current
// header.
HRESULT headerIterator(const HeaderList& headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (out == nullptr) return E_POINTER;
  *out = makeIterator(headers);
  return S_OK;
}

HRESULT containsHeader(const HeaderList& all, LPCWSTR name, BOOL* contains) {
  if (name == nullptr || contains == nullptr) return E_POINTER;
  *contains = named(all, utf8(name)).empty() ? FALSE : TRUE;
  return S_OK;
}

// What the request's and the response's header collections share.
template <typename Base>
class HeaderCollection : public Object<Base> {
public:
  HeaderCollection(const char* name, const IID* iid, std::shared_ptr<HeaderList> headers)
      : Object<Base>(name, {iid}), name_(name), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    // The interface name is known only at run time here, so the overload that joins two parts is
    // used.
    checkThread(name_, "GetHeader");
    return headerValue(*headers_, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) override {
    checkThread(name_, "GetHeaders");
    if (name == nullptr) return E_POINTER;
    return headerIterator(named(*headers_, utf8(name)), out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    checkThread(name_, "Contains");
    return containsHeader(*headers_, name, contains);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    checkThread(name_, "GetIterator");
    return headerIterator(*headers_, out);
  }

protected:
  // Only the pointer is kept, so the text must outlive the object; the derived classes pass string
  // literals.
  const char* name_;
  // Shared with the request or response it came from: edits made here show up there, and the list
  // survives if that object is released first.
  std::shared_ptr<HeaderList> headers_;
};

class RequestHeaders final : public HeaderCollection<DefaultICoreWebView2HttpRequestHeaders> {
public:
  explicit RequestHeaders(std::shared_ptr<HeaderList> headers)
      : HeaderCollection("ICoreWebView2HttpRequestHeaders", &IID_ICoreWebView2HttpRequestHeaders, std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_CALL("ICoreWebView2HttpRequestHeaders::SetHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    const std::string n = utf8(name);
    // A match keeps its place in the list and the spelling of its name; just the value changes. If
    // there are several, the first is the one replaced.
    for (auto& h : *headers_) {
      if (sameName(h.first, n)) {
        h.second = utf8(value);
        return S_OK;
      }
    }
    headers_->emplace_back(n, utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    STANDIN_CALL("ICoreWebView2HttpRequestHeaders::RemoveHeader");
    if (name == nullptr) return E_POINTER;
    const std::string n = utf8(name);
    // Unlike SetHeader, this acts on every header of that name. Removing one that is absent still
    // succeeds.
    std::erase_if(*headers_, [&](const auto& h) { return sameName(h.first, n); });
    return S_OK;
  }
};

class ResponseHeaders final : public HeaderCollection<DefaultICoreWebView2HttpResponseHeaders> {
public:
  explicit ResponseHeaders(std::shared_ptr<HeaderList> headers)
      : HeaderCollection("ICoreWebView2HttpResponseHeaders", &IID_ICoreWebView2HttpResponseHeaders, std::move(headers)) {
  }
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_CALL("ICoreWebView2HttpResponseHeaders::AppendHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    // Adds without looking for an existing name, so a response can carry the same header more than
    // once, as Set-Cookie needs.
    headers_->emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
};

// One intercepted request as the program sees it. A request without a body has a null content
// stream.
class Request final : public Object<DefaultICoreWebView2WebResourceRequest> {
public:
  Request(std::string uri, std::string method, HeaderList headers, Ref<IStream> content)
      : Object("ICoreWebView2WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(std::make_shared<HeaderList>(std::move(headers))),
        content_(std::move(content)) {}
  STANDIN_TEXT("ICoreWebView2WebResourceRequest", Uri, uri_)
  STANDIN_TEXT("ICoreWebView2WebResourceRequest", Method, method_)
  STANDIN_OBJECT("ICoreWebView2WebResourceRequest", Content, IStream, content_)
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    STANDIN_CALL("ICoreWebView2WebResourceRequest::get_Headers");
    if (headers == nullptr) return E_POINTER;
    *headers = new RequestHeaders(headers_);
    return S_OK;
  }

private:
  std::string uri_;
  std::string method_;
  // Each get_Headers call makes a new wrapper around this one list, so a header set through one
  // wrapper is seen through the next.
  std::shared_ptr<HeaderList> headers_;
  Ref<IStream> content_;
};

// Carries the request to the program and its decision back. The fields are public because
// makeRequestEvent's callbacks read response_ and deferral_ directly.
class RequestArgs final : public Object<DefaultICoreWebView2WebResourceRequestedEventArgs> {
public:
  RequestArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("ICoreWebView2WebResourceRequestedEventArgs", {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(std::move(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    STANDIN_CALL("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    return giveOut(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    STANDIN_CALL("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
    if (response == nullptr) return E_POINTER;
    return giveOut(response_, response);  // null until one is set: reading it answers nothing
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_CALL("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    if (response == nullptr) {
      // Null withdraws a response set earlier, leaving the request as if none had been given.
      response_.reset();
      return S_OK;
    }
    // Only the stand-in's own responses (from CreateWebResourceResponse) can be read back.
    auto* ours = dynamic_cast<Response*>(response);
    // The cast gives null for an object of another class, and a response set before then stays in
    // place.
    if (ours == nullptr) return E_INVALIDARG;
    response_ = Ref<Response>::share(ours);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    STANDIN_CALL("ICoreWebView2WebResourceRequestedEventArgs::GetDeferral");
    // Repeated calls hand out the same deferral, so a single Complete ends the wait.
    return giveDeferral(deferral_, deferral);
  }
  STANDIN_GET("ICoreWebView2WebResourceRequestedEventArgs", ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, context_)

  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<Response> response_;
  Ref<Deferral> deferral_;
};

}  // namespace

ICoreWebView2HttpHeadersCollectionIterator* makeIterator(const HeaderList& headers) { return new Iterator(headers); }

// Splits header text into name and value pairs, accepting both "\r\n" and "\n" as line ends. "A:
// 1\r\nB:2" gives A with "1" and B with "2". Order and duplicates are kept.
HeaderList parseHeaderText(const std::string& text) {
  HeaderList out;
  std::size_t start = 0;
  // The loop ends because the last piece sets end to the text's size, which puts start one past
  // it. Empty text makes one pass and yields nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    // Lines without a colon or without a name are skipped. The first colon separates, so "Time:
    // 10:30" keeps the value "10:30".
    if (colon != std::string::npos && colon > 0) {
      std::string value = line.substr(colon + 1);
      const std::size_t first = value.find_first_not_of(" \t");
      // A value of blanks alone becomes empty, but the header itself is kept.
      value = first == std::string::npos ? std::string() : value.substr(first);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      out.emplace_back(line.substr(0, colon), value);
    }
    start = end + 1;
  }
  return out;
}

// ---- Deferral -------------------------------------------------------------------------------

HRESULT Deferral::Complete() {
  STANDIN_CALL("ICoreWebView2Deferral::Complete");
  // A second Complete is refused, so the stored continuation cannot run twice.
  if (completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  completed = true;
  // Posted, not called, so the program's Complete returns before the continuation runs, and the
  // continuation runs on the UI thread whichever thread completed it. The exchange leaves
  // onComplete empty, so the deferral stops holding what it captured.
  if (onComplete) post(std::exchange(onComplete, nullptr));
  return S_OK;
}

HRESULT giveDeferral(Ref<Deferral>& deferral, ICoreWebView2Deferral** out) {
  if (out == nullptr) return E_POINTER;
  // Created on first request; a null deferral therefore means the program did not ask for one.
  if (!deferral) deferral = make<Deferral>();
  return giveOut(deferral, out);
}

// Arranges for `finish` to run once the deferral (if one was taken and is pending) completes.
void whenDeferralDone(const Ref<Deferral>& deferral, std::function<void()> finish) {
  // A deferral completed before this point had no onComplete to post, so in that case finish has
  // to run right here, like when none was taken.
  if (deferral && deferral->pending()) {
    deferral->onComplete = std::move(finish);
  } else {
    finish();
  }
}

// ---- Response -------------------------------------------------------------------------------

Response::Response(IStream* c, int s, std::string r, HeaderList h)
    : Object("ICoreWebView2WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}),
      content(Ref<IStream>::share(c)),
      status(s),
      reason(std::move(r)),
      headers(std::make_shared<HeaderList>(std::move(h))) {}

HRESULT Response::get_Content(IStream** out) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::get_Content");
  return giveOut(content, out);
}
HRESULT Response::put_Content(IStream* in) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::put_Content");
  // Replaces the stream, not its contents; a stream handed out earlier is unaffected.
  content = Ref<IStream>::share(in);
  return S_OK;
}
HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** out) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::get_Headers");
  if (out == nullptr) return E_POINTER;
  *out = new ResponseHeaders(headers);
  return S_OK;
}
HRESULT Response::get_StatusCode(int* out) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::get_StatusCode");
  if (out == nullptr) return E_POINTER;
  *out = status;
  return S_OK;
}
HRESULT Response::put_StatusCode(int in) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::put_StatusCode");
  status = in;
  return S_OK;
}
HRESULT Response::get_ReasonPhrase(LPWSTR* out) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
  return taskString(reason, out);
}
HRESULT Response::put_ReasonPhrase(LPCWSTR in) {
  STANDIN_CALL("ICoreWebView2WebResourceResponse::put_ReasonPhrase");
  // Null is refused here, though CreateWebResourceResponse accepts it and stores an empty reason.
  if (in == nullptr) return E_POINTER;
  reason = utf8(in);
  return S_OK;
}

// Builds the event from the driver's JSON without trusting its shape: a field that is missing or
// of the wrong type falls back to a default, and a malformed header pair is skipped.
RequestEvent makeRequestEvent(const json& message) {
  HeaderList headers;
  if (message.contains("headers") && message["headers"].is_array()) {
    for (const json& pair : message["headers"]) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }
  Ref<IStream> content;
  std::vector<std::uint8_t> body;
  // A missing, undecodable or empty body leaves content null, so the program sees a request
  // without a body.
  if (message.contains("bodyBase64") && message["bodyBase64"].is_string() &&
      base64Decode(message["bodyBase64"].get<std::string>(), body) && !body.empty()) {
    // SHCreateMemStream copies the bytes, so body may go out of scope. It returns a new reference,
    // which is adopted without adding another.
    content = Ref<IStream>::adopt(SHCreateMemStream(body.data(), static_cast<UINT>(body.size())));
  }
  int context = static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER);
  if (message.contains("context") && message["context"].is_number_integer()) context = message["context"].get<int>();
  std::string url = message.contains("url") && message["url"].is_string() ? message["url"].get<std::string>() : "";
  std::string method = message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>()
                                                                                   : "GET";
  auto request = make<Request>(std::move(url), std::move(method), std::move(headers), std::move(content));
  auto args = make<RequestArgs>(std::move(request), static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context));
  RequestEvent event;
  event.args = Ref<ICoreWebView2WebResourceRequestedEventArgs>::share(args.get());
  // Both callbacks hold the arguments and read the field when called, so they see what the program
  // set after this function returned, and the arguments live as long as the callbacks do.
  event.response = [args] { return args->response_; };
  event.deferral = [args] { return args->deferral_; };
  return event;
}

// ---- Environment ----------------------------------------------------------------------------

namespace {

// What the program gets once hello has succeeded. It holds the link, as the controller it creates
// needs the same connection.
class Environment final : public Object<DefaultICoreWebView2Environment> {
public:
  Environment(std::shared_ptr<Link> link, std::string version)
      : Object("ICoreWebView2Environment", {&IID_ICoreWebView2Environment}),
        link_(std::move(link)),
        version_(std::move(version)) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    STANDIN_CALL("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (handler == nullptr) return E_POINTER;
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    // The driver shows one page per connection.
    if (controllerAsked_ || !link_->open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Set before the attempt, so a creation that fails uses up the connection's one page too.
    controllerAsked_ = true;
    // The controller gets its own reference to this environment, so the program may release its
    // pointer early.
    return createController(link_, parent, Ref<ICoreWebView2Environment>::share(this), handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    STANDIN_CALL("ICoreWebView2Environment::CreateWebResourceResponse");
    // A null reason or null headers are accepted below: utf8 turns null into empty text, which
    // yields no headers.
    if (response == nullptr) return E_POINTER;
    *response = new Response(content, status, utf8(reason), parseHeaderText(utf8(headers)));
    return S_OK;
  }
  STANDIN_GET_TEXT("ICoreWebView2Environment", BrowserVersionString, version_)

private:
  std::shared_ptr<Link> link_;
  std::string version_;
  bool controllerAsked_ = false;
};

// Takes the getter as a member pointer, so different text options share the same null, failure and
// freeing rules. No options object, or a getter that fails, gives empty text.
std::string optionText(ICoreWebView2EnvironmentOptions* options,
                       HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  if (options == nullptr) return {};
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return {};
  std::string out = utf8(value);
  // The getter allocates the string for its caller, who has to free it.
  if (value != nullptr) CoTaskMemFree(value);
  return out;
}

}  // namespace

HRESULT createEnvironment(const std::string& address, const wchar_t* userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The one check made before all else, as without a handler there is nobody to tell about later
  // failures.
  if (handler == nullptr) return E_POINTER;
  // The stand-in serves the one thread that started it first.
  if (!startRuntime()) {
    logLine("CreateCoreWebView2EnvironmentWithOptions on a second thread, or no message window");
    STANDIN_CALL("CreateCoreWebView2EnvironmentWithOptions");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  STANDIN_CALL("CreateCoreWebView2EnvironmentWithOptions");
  // Holds the handler until the answer arrives, long after this call has returned.
  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  auto link = std::make_shared<Link>();
  if (const int error = link->connectTo(address); error != 0) {
    logLine("cannot connect to the driver at " + address + ": error " + std::to_string(error));
    // From here on failures reach the program through its handler and the call itself returns
    // S_OK. Posting keeps the handler from running inside this call.
    post([done, error] { done->Invoke(HRESULT_FROM_WIN32(static_cast<DWORD>(error)), nullptr); });
    return S_OK;
  }
  logLine("connected to the driver at " + address);
  // Shared by the reply and by onBroken: whichever comes first sets it, so the handler is invoked
  // once. After a successful hello, a lost connection does nothing here.
  auto answered = std::make_shared<bool>(false);
  link->onBroken = [done, answered] {
    if (*answered) return;
    *answered = true;
    post([done] { done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), nullptr); });
  };
  json hello = {{"op", "hello"},
                {"pid", GetCurrentProcessId()},
                {"userDataFolder", utf8(userDataFolder)},
                {"browserArguments",
                 optionText(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
                {"language", optionText(options, &ICoreWebView2EnvironmentOptions::get_Language)}};
  // The link stores the reply callback in its own pending_, so a strong pointer in it would make
  // the link keep itself alive.
  std::weak_ptr<Link> weak = link;
  link->request(std::move(hello), [done, answered, weak](const json& reply) {
    if (*answered) return;
    *answered = true;
    auto live = weak.lock();
    // Only a JSON true counts as agreement; a missing ok, or a value such as 1 or "true", is a
    // refusal.
    if (!live || !reply.contains("ok") || reply["ok"] != true) {
      const std::string why = reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>()
                                                                                    : "";
      logLine("the driver refused hello: " + why);
      // close clears pending_ while this callback is running; dispatchOne moved it out first, so
      // it is not destroyed under itself.
      if (live) live->close();
      post([done] { done->Invoke(E_FAIL, nullptr); });
      return;
    }
    const std::string version = reply.contains("browserVersion") && reply["browserVersion"].is_string()
                                    ? reply["browserVersion"].get<std::string>()
                                    : "";
    auto environment = make<Environment>(live, version);
    // The task's own reference keeps the environment alive until Invoke returns; by COM's rules a
    // handler that wants to keep it adds its own.
    post([done, environment] { done->Invoke(S_OK, environment.get()); });
  });
  // The environment's objects keep the connection; until then the request above does.
  static std::vector<std::shared_ptr<Link>> links;
  // Entries are not removed, so a closed link stays allocated as well, and a task that
  // dispatchQueued posted with a bare this still finds its object.
  links.push_back(link);
  // Means only that the request is under way; success or failure comes through the handler.
  return S_OK;
}

}  // namespace standin
