/*
 * Hosts the WebView2 engine in a parent window and connects its events to the application's
 * services. create() starts the engine asynchronously, pumps messages until the controller is
 * there, applies settings, registers scripts and handlers, and only then navigates. Requests and
 * page messages arrive in engine events, are turned into plain strings and structs, and go to the
 * callbacks in WebViewServices; replies come back through closures. Handlers and reply closures
 * hold the shared state weakly and check its closed flag, so one that fires after close() does
 * nothing.
 */
#include "host/win32/wv2_webview.hpp"

#include <shlwapi.h>

#include <utility>
#include <vector>

#include "base/http.hpp"
#include "host/win32/w32_text.hpp"
#include "host/win32/wv2_held_requests.hpp"
#include "host/win32/wv2_lifecycle.hpp"

namespace tolvara::host::win32 {
namespace {

Error webviewError(HRESULT hr) { return fail("failed to create webview: WebView2 error: " + hresultMessage(hr)); }

// Takes a string the engine allocated and frees it.
std::string takeText(LPWSTR text) {
  std::string out = narrow(text);
  if (text != nullptr) CoTaskMemFree(text);
  return out;
}

// Reads in chunks of 16 KiB until the stream reports its end, by S_FALSE or by zero bytes. A
// 20000-byte body comes as 16384 and then 3616 bytes. The bytes of a short last read are appended
// before the end is tested, so they are not lost. A null stream, as for a request without a body,
// gives an empty vector.
std::vector<std::uint8_t> readStream(IStream* stream) {
  std::vector<std::uint8_t> out;
  if (stream == nullptr) return out;
  std::uint8_t chunk[16384];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(hr)) break;
    out.insert(out.end(), chunk, chunk + read);
    if (hr == S_FALSE || read == 0) break;
  }
  return out;
}

// The engine's request as the core's HttpRequest.
HttpRequest readRequest(ICoreWebView2WebResourceRequest* request) {
  // Each part is read on its own: a getter that fails leaves its field as HttpRequest initialises
  // it, and the rest is still filled in.
  HttpRequest out;
  LPWSTR uri = nullptr;
  if (SUCCEEDED(request->get_Uri(&uri))) out.url = takeText(uri);
  LPWSTR method = nullptr;
  if (SUCCEEDED(request->get_Method(&method))) out.method = takeText(method);
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers && SUCCEEDED(headers->GetIterator(it.put())) && it) {
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
        // Names are lowercased because HTTP header names are case-insensitive; values keep their
        // case. Both strings belong to the caller after GetCurrentHeader, so each goes through
        // takeText to be freed.
        std::string lowerName = asciiLower(takeText(name));
        out.headers.push_back(HttpHeader{std::move(lowerName), takeText(value)});
      }
      BOOL next = FALSE;
      if (FAILED(it->MoveNext(&next)) || !next) break;
    }
  }
  ComRef<IStream> content;
  if (SUCCEEDED(request->get_Content(content.put()))) out.body = readStream(content.get());
  return out;
}

// The core's normalised answer as an engine response over an in-memory stream; empty if the
// engine refuses it.
ComRef<ICoreWebView2WebResourceResponse> makeResponse(ICoreWebView2Environment* environment,
                                                      const HttpResponse& response) {
  // A reason or header text that cannot be widened does not stop the response: the fallbacks below
  // stand in, and the status and body still go out. Both results must stay alive until
  // CreateWebResourceResponse returns, since it is given pointers into them.
  Result<std::wstring> wideReason = widen(response.reason, "the reason phrase");
  Result<std::wstring> wideHeaders = widen(headerText(response.headers), "the response headers");
  const std::vector<std::uint8_t>& body = response.body;
  // SHCreateMemStream copies the bytes, so the response does not depend on the body vector
  // afterwards. It returns a reference the caller owns, hence adopt and not share.
  ComRef<IStream> stream = ComRef<IStream>::adopt(
      SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
  ComRef<ICoreWebView2WebResourceResponse> out;
  if (!stream) return out;
  if (FAILED(environment->CreateWebResourceResponse(stream.get(), response.status,
                                                    wideReason ? wideReason.value().c_str() : L"OK",
                                                    wideHeaders ? wideHeaders.value().c_str() : L"", out.put()))) {
    out.reset();
  }
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// State shared between the view and the engine's callbacks. Wv2View holds the lasting strong
// reference; handlers hold weak ones and lock them only while they run. A strong reference in a
// handler would form a cycle, as this struct owns the web view that owns the handler.
struct Wv2View::Shared {
  // Not owned: create() stores the address of the caller's object, which must outlive the view.
  const WebViewServices* services = nullptr;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webview;
  std::string assetPrefix;  // pageOrigin + "/"
  // Taken from services.channelBase unchanged, while create() appends the slash to the page origin
  // itself. The base must therefore end where a prefix match should end.
  std::string ipcPrefix;    // "http://ipc.localhost/"
  // Command-channel requests waiting for their replies; main thread only.
  HeldRequests heldRequests;
  // The document in the view, for replies over the message channel.
  DocumentCounter documents;
  // The engine is gone for good (its browser process ended).
  std::function<void(std::string)> onEngineGone;
  // Set once by close() and not cleared again. Callbacks and the public methods test it before
  // they touch the controller or the web view.
  bool closed = false;
};

namespace {

using SharedRef = std::weak_ptr<Wv2View::Shared>;

// Settings of the web view, its controller and its profile.
void applySettings(const Wv2View::Shared& view, const WindowSettings& s, bool darkScheme) {
  // Nothing here can fail the start. The numbered interfaces came with later runtimes, so each is
  // queried separately, and a runtime that lacks one just keeps its default for that setting.
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.webview->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(s.javascriptDisabled ? FALSE : TRUE);
    // addMessageChannel depends on this: with web messages off, the page could not post to the
    // host.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    settings->put_IsZoomControlEnabled(s.zoomHotkeysEnabled ? TRUE : FALSE);
    // Developer tools stay off in this build whatever the window settings say.
    settings->put_AreDevToolsEnabled(FALSE);
    if (s.userAgent) {
      if (auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2)) {
        if (auto agent = widen(*s.userAgent, "the user agent")) settings2->put_UserAgent(agent.value().c_str());
      }
    }
    if (auto settings4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      settings4->put_IsGeneralAutofillEnabled(s.generalAutofillEnabled ? TRUE : FALSE);
    }
    if (auto settings5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      settings5->put_IsPinchZoomEnabled(s.zoomHotkeysEnabled ? TRUE : FALSE);
    }
    if (auto settings6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
    if (auto settings9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9)) {
      settings9->put_IsNonClientRegionSupportEnabled(TRUE);
    }
  }
  // Drops are the host's: the engine must never take a dropped file (or navigate to it).
  if (auto controller4 = view.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(s.dragDropEnabled ? FALSE : TRUE);
  }
  // With neither option set, the engine's own default background stays.
  if (s.backgroundColor || s.transparent) {
    if (auto controller2 = view.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      // The engine's struct is ordered alpha, red, green, blue. Transparency alone gives white
      // with alpha 0. With both options, transparency wins over the colour's alpha: r 10, g 20, b
      // 30, a 255 becomes {0, 10, 20, 30}.
      COREWEBVIEW2_COLOR colour{255, 255, 255, 255};
      if (s.backgroundColor) {
        colour = {s.backgroundColor->a, s.backgroundColor->r, s.backgroundColor->g, s.backgroundColor->b};
      }
      if (s.transparent) colour.A = 0;
      controller2->put_DefaultBackgroundColor(colour);
    }
  }
  // The colour scheme belongs to the profile, not to the settings object, and the profile is
  // reachable only from this later interface.
  if (auto webview13 = view.webview.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
    ComRef<ICoreWebView2Profile> profile;
    if (SUCCEEDED(webview13->get_Profile(profile.put())) && profile) {
      profile->put_PreferredColorScheme(darkScheme ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                   : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
    }
  }
}

// Registered in list order; the engine runs them in that order in every new document.
Result<void> addStartupScripts(const Wv2View::Shared& view, const std::vector<StartupScript>& scripts) {
  // The first script that cannot be widened or is refused ends the loop with an error, and
  // create() then gives up the view.
  for (const StartupScript& script : scripts) {
    auto source = widen(script.topFrameOnly ? topFrameOnly(script.source) : script.source, "a start-up script");
    if (!source) return fail("failed to create webview: " + source.error());
    // The completion handler has nothing to do; only a refusal returned directly by the call below
    // counts as a failure.
    auto added = makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    const HRESULT hr = view.webview->AddScriptToExecuteOnDocumentCreated(source.value().c_str(), added.get());
    if (FAILED(hr)) return webviewError(hr);
  }
  return {};
}

// The page origin from memory, the command channel answered now or later (with a deferral).
Result<void> addRequestHandling(const std::shared_ptr<Wv2View::Shared>& view) {
  // The engine raises WebResourceRequested only for addresses that match a filter, so both
  // prefixes need one before the handler can see their requests.
  for (const std::string& prefix : {view->assetPrefix, view->ipcPrefix}) {
    auto filter = widen(prefix + "*", "a request filter");
    if (!filter) return fail("failed to create webview: " + filter.error());
    const HRESULT hr = view->webview->AddWebResourceRequestedFilter(filter.value().c_str(),
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return webviewError(hr);
  }
  SharedRef weak = view;
  auto handler = makeHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        auto shared = weak.lock();
        // Returning S_OK without setting a response leaves the request to the engine's normal
        // handling. The early returns in this handler rely on that.
        if (!shared || shared->closed || args == nullptr) return S_OK;
        ComRef<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
        HttpRequest read = readRequest(request.get());
        const WebViewServices& services = *shared->services;
        // The command channel is tested first, so it would win if both prefixes matched. Without
        // an IPC callback, the request falls through to the asset test.
        if (startsWith(read.url, shared->ipcPrefix) && services.handleIpcRequest) {
          ComRef<ICoreWebView2Deferral> deferral;
          // The deferral is what lets the answer come after this event returns. If none is given,
          // the service is not called at all, so no command runs whose reply could not be
          // delivered.
          if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
          // The reply may travel through a worker task; it carries only the request's number.
          const std::uint64_t id = shared->heldRequests.hold(args, deferral.get());
          services.handleIpcRequest(read, [weak, id](HttpResponse response) {
            auto live = weak.lock();
            if (!live || live->closed) return;
            auto made = makeResponse(live->environment.get(), response);
            live->heldRequests.answer(id, made.get());
          });
        } else if (startsWith(read.url, shared->assetPrefix) && services.serveAsset) {
          // Assets are answered inside the event, so they need neither a deferral nor an entry in
          // heldRequests. An empty response is not set.
          if (auto made = makeResponse(shared->environment.get(), services.serveAsset(read))) {
            args->put_Response(made.get());
          }
        }
        return S_OK;
      });
  // The token is not kept, because the handler stays registered for as long as the web view lives.
  EventRegistrationToken token{};
  const HRESULT hr = view->webview->add_WebResourceRequested(handler.get(), &token);
  if (FAILED(hr)) return webviewError(hr);
  return {};
}

// The message channel: the text the page posts, answered with a text posted back to the same
// document.
Result<void> addMessageChannel(const std::shared_ptr<Wv2View::Shared>& view) {
  SharedRef weak = view;
  auto handler = makeHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto shared = weak.lock();
        // An empty handleIpcMessage means the messages are dropped without a reply.
        if (!shared || shared->closed || args == nullptr || !shared->services->handleIpcMessage) return S_OK;
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // not a text: not ours
        std::string message = takeText(text);
        LPWSTR source = nullptr;
        std::string pageUrl = SUCCEEDED(args->get_Source(&source)) ? takeText(source) : std::string();
        // Taken before the service runs, so the reply is tied to the document that was current
        // when the message came. If that was number 3 and a new document loads meanwhile, the
        // counter is 4, isCurrent(3) is false and the reply is dropped.
        const std::uint64_t document = shared->documents.current();
        // The core answers at most once.
        shared->services->handleIpcMessage(message, pageUrl, [weak, document](std::string answer) {
          auto live = weak.lock();
          if (!live || live->closed) return;
          // Only the document that asked gets the answer, not one that replaced it meanwhile; a
          // fragment or pushState navigation changes the URL but keeps the document.
          if (!live->documents.isCurrent(document)) return;
          if (auto wide = widen(answer, "the reply")) live->webview->PostWebMessageAsString(wide.value().c_str());
        });
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT hr = view->webview->add_WebMessageReceived(handler.get(), &token);
  if (FAILED(hr)) return webviewError(hr);
  return {};
}

// No second window: target="_blank" and window.open get none (the link script has already sent
// qualifying links to the system).
Result<void> refuseNewWindows(const Wv2View::Shared& view) {
  auto handler = makeHandler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // Marked as handled with no window supplied, the request ends here. Left unhandled, the
        // engine would open a popup window of its own.
        if (args != nullptr) args->put_Handled(TRUE);
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT hr = view.webview->add_NewWindowRequested(handler.get(), &token);
  if (FAILED(hr)) return webviewError(hr);
  return {};
}

// A committed document replaces the old one's scripts and callbacks.
Result<void> reportNewDocuments(const std::shared_ptr<Wv2View::Shared>& view) {
  SharedRef weak = view;
  auto handler = makeHandler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        auto shared = weak.lock();
        if (!shared || shared->closed) return S_OK;
        // The counter moves before the callback runs, so a reply that onNewDocument sets off for
        // an older document is already out of date and is not posted.
        shared->documents.advance();
        if (shared->services->onNewDocument) shared->services->onNewDocument();
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT hr = view->webview->add_ContentLoading(handler.get(), &token);
  if (FAILED(hr)) return webviewError(hr);
  return {};
}

// A dead browser process leaves the view blank for good: the program ends as after any fatal
// failure. A dead render process only takes the page: loading it again starts a new one.
Result<void> watchEngineProcesses(const std::shared_ptr<Wv2View::Shared>& view) {
  SharedRef weak = view;
  auto handler = makeHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto shared = weak.lock();
        if (!shared || shared->closed || args == nullptr) return S_OK;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        switch (processFailedAction(kind)) {
          case ProcessFailedAction::endProgram: {
            int exitCode = 0;
            // The exit code is only on a later version of the event arguments, so it is queried
            // for. The event lends args, hence share, which takes a reference of its own for the
            // query to run on.
            const auto args2 = ComRef<ICoreWebView2ProcessFailedEventArgs>::share(args)
                                   .query<ICoreWebView2ProcessFailedEventArgs2>(IID_ICoreWebView2ProcessFailedEventArgs2);
            // exitCode counts only when this is true; otherwise its 0 is just the initial value
            // and the message leaves it out. The callback is then copied to a local, so it
            // survives its own call even if close() clears onEngineGone during it.
            const bool hasExitCode = args2 && SUCCEEDED(args2->get_ExitCode(&exitCode));
            // This only asks the loop to end: no message loop may run inside the engine's event.
            if (auto gone = shared->onEngineGone) gone(browserProcessGoneMessage(hasExitCode, exitCode));
            break;
          }
          case ProcessFailedAction::reloadPage: shared->webview->Reload(); break;
          case ProcessFailedAction::ignore: break;
        }
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT hr = view->webview->add_ProcessFailed(handler.get(), &token);
  if (FAILED(hr)) return webviewError(hr);
  return {};
}

}  // namespace

// In a subframe window differs from window.top, so the script is still injected there but its body
// is skipped.
std::string topFrameOnly(const std::string& source) {
  // Every script is one self-running function, so a block around it changes nothing else; the
  // line break keeps a closing line comment from swallowing the brace.
  return "if (window === window.top) {\n" + source + "\n}\n";
}

std::wstring userUiLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // Builds a locale identifier from the user's display language with the default sort order, then
  // turns it into a name: language 0x0409 gives "en-US". The array is sized by the system's limit
  // for such names, and a failed conversion returns an empty string.
  const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return {};
  return name;
}

Wv2View::Wv2View(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Wv2View::~Wv2View() { close(); }

// Returns one of three things: a view, an error, or a success holding a null pointer when the user
// closed the window or the loop ended during the start. Callers must check for null before they
// use the view.
Result<std::unique_ptr<Wv2View>> Wv2View::create(const WebView2Loader& loader, HWND parent,
                                                 const EnvironmentSetup& environment, const WindowSettings& settings,
                                                 bool darkScheme, const WebViewServices& services,
                                                 const PumpUntil& pumpUntil,
                                                 std::function<void(std::string)> onEngineGone) {
  // Shared with both completion handlers and not kept on the stack, because create() can return
  // early while the engine still holds them and may call them later.
  struct Creation {
    bool done = false;
    HRESULT result = S_OK;
    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
  };
  auto creation = std::make_shared<Creation>();
  auto controllerCreated = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [creation](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        // A success code without a controller is turned into E_FAIL, so an S_OK result with done
        // set means there is one.
        creation->result = FAILED(hr) ? hr : (controller != nullptr ? S_OK : E_FAIL);
        creation->controller = ComRef<ICoreWebView2Controller>::share(controller);
        creation->done = true;
        return S_OK;
      });
  // First of two steps: when the environment arrives, this handler asks for the controller. On
  // success it leaves done false, since the wait is for the controller. It sets done only when no
  // controller callback will follow: the environment failed, or the request for the controller was
  // refused at once.
  auto environmentCreated = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [creation, parent, controllerCreated](HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
        if (FAILED(hr) || created == nullptr) {
          creation->result = FAILED(hr) ? hr : E_FAIL;
          creation->done = true;
          return S_OK;
        }
        // The handler is only lent the pointer, so share takes a reference that lasts after it
        // returns.
        creation->environment = ComRef<ICoreWebView2Environment>::share(created);
        const HRESULT started = created->CreateCoreWebView2Controller(parent, controllerCreated.get());
        if (FAILED(started)) {
          creation->result = started;
          creation->done = true;
        }
        return S_OK;
      });
  auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(environment.browserArguments, environment.language, targetBrowserVersion));
  // Without a user data folder a null pointer is passed, which leaves the choice of place to the
  // engine.
  const HRESULT started = loader.createEnvironment(environment.userDataFolder ? environment.userDataFolder->c_str()
                                                                              : nullptr,
                                                   options.get(), environmentCreated.get());
  // After a direct refusal the wait is skipped, since nothing would be left to set done.
  if (FAILED(started)) return webviewError(started);
  EngineStart waited;
  waited.loopEnded = !pumpUntil(creation->done);
  waited.finished = creation->done;
  waited.result = creation->result;
  // Asked after the wait, because the messages pumped meanwhile may have destroyed the window.
  // startOutcome looks at this before the result: E_ABORT with the window gone ends normally,
  // while E_ABORT with the window still there is an error.
  waited.windowGone = IsWindow(parent) == FALSE;
  switch (startOutcome(waited)) {
    case StartOutcome::endNormally:
      // The user closed the window (or the loop was told to quit) before the engine was up.
      if (creation->controller) creation->controller->Close();
      return std::unique_ptr<Wv2View>();
    // The result can still be S_OK here if the wait ended without a callback, so E_FAIL is used to
    // avoid reporting a success code as the cause.
    case StartOutcome::fail: return webviewError(FAILED(creation->result) ? creation->result : E_FAIL);
    case StartOutcome::attach: break;
  }

  auto shared = std::make_shared<Shared>();
  shared->services = &services;
  shared->environment = creation->environment;
  shared->controller = creation->controller;
  // No Wv2View exists yet to close the controller in its destructor, so this path closes it by
  // hand.
  if (FAILED(shared->controller->get_CoreWebView2(shared->webview.put())) || !shared->webview) {
    shared->controller->Close();
    return webviewError(E_NOINTERFACE);
  }
  shared->assetPrefix = services.pageOrigin + "/";
  shared->ipcPrefix = services.channelBase;
  shared->onEngineGone = std::move(onEngineGone);
  // From here on the view owns the clean-up: each early return below destroys it, and its
  // destructor calls close(). The controller and services must be set before this point, as
  // close() uses the controller without a check.
  std::unique_ptr<Wv2View> view(new Wv2View(shared));

  // The settings, scripts and handlers all go in before Navigate, so that the first document
  // already gets its start-up scripts and its own load can be served from the asset handler.
  applySettings(*shared, settings, darkScheme);
  if (auto added = addStartupScripts(*shared, services.startupScripts); !added) return fail(added.error());
  if (auto added = addRequestHandling(shared); !added) return fail(added.error());
  if (auto added = addMessageChannel(shared); !added) return fail(added.error());
  if (auto added = refuseNewWindows(*shared); !added) return fail(added.error());
  if (auto added = reportNewDocuments(shared); !added) return fail(added.error());
  if (auto added = watchEngineProcesses(shared); !added) return fail(added.error());
  view->fitTo(parent);
  // A window that starts hidden or minimised keeps the engine idle until it is shown.
  view->setVisible(IsWindowVisible(parent) != FALSE && IsIconic(parent) == FALSE);

  auto start = widen(services.startUrl, "the start address");
  if (!start) return fail("failed to create webview: " + start.error());
  if (const HRESULT hr = shared->webview->Navigate(start.value().c_str()); FAILED(hr)) return webviewError(hr);
  return view;
}

// The client rectangle starts at 0,0, so an 800 by 600 client area gives bounds {0, 0, 800, 600}
// and the web view fills the parent. To be called again whenever the parent changes size.
void Wv2View::fitTo(HWND parent) {
  if (shared_->closed) return;
  RECT bounds{};
  if (GetClientRect(parent, &bounds)) shared_->controller->put_Bounds(bounds);
}

// The engine does not see the parent move by itself; it needs this call to place its own popups,
// such as drop-down lists, correctly.
void Wv2View::parentMoved() {
  if (!shared_->closed) shared_->controller->NotifyParentWindowPositionChanged();
}

void Wv2View::setVisible(bool visible) {
  if (!shared_->closed) shared_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void Wv2View::focus() {
  if (!shared_->closed) shared_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Runs the script without waiting: the result and any script error go to a handler that ignores
// them. Text that cannot be widened is dropped without a report.
void Wv2View::executeScript(const std::string& js) {
  if (shared_->closed) return;
  auto script = widen(js, "a page script");
  if (!script) return;
  auto done = makeHandler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  shared_->webview->ExecuteScript(script.value().c_str(), done.get());
}

// Safe to repeat, as the destructor calls it again after an explicit close. The flag is set first,
// so a callback that runs during the steps below sees a closed view and returns. Held deferrals
// are completed while the controller is still open, and dropping onEngineGone frees whatever it
// captured. The shared state itself remains, so the other methods can still read the flag and do
// nothing.
void Wv2View::close() {
  if (shared_->closed) return;
  shared_->closed = true;
  shared_->heldRequests.releaseAll();
  shared_->onEngineGone = nullptr;
  shared_->controller->Close();
}

}  // namespace tolvara::host::win32
