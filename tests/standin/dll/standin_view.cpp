// The controller, its child window and the web view: what the program calls, sent to the driver;
// what the driver reports, raised as the web view's events.

#include <shlwapi.h>
#include <wincodec.h>
#include <windowsx.h>

#include "standin.hpp"

namespace standin {
namespace {

// createController registers this class with viewProc as its window procedure and creates the
// child window by the same name, so both calls must go on using this constant.
constexpr const wchar_t* viewClass = L"TolvaraStandinView";

class WebView;
class Settings;
class Profile;

// Settings the page can observe are sent to the driver; the others are only kept.
struct SettingValues {
  // The keys have two uses: STANDIN_FLAG looks values up by them, and Settings::put sends them to
  // the driver as setting names. The getters use operator[], which would quietly insert FALSE for
  // a missing key, so a new flag needs its entry and default here first.
  std::map<std::string, BOOL> flags{{"isScriptEnabled", TRUE},
                                    {"isWebMessageEnabled", TRUE},
                                    {"areDefaultScriptDialogsEnabled", TRUE},
                                    {"isStatusBarEnabled", TRUE},
                                    {"areDevToolsEnabled", TRUE},
                                    {"areDefaultContextMenusEnabled", TRUE},
                                    {"areHostObjectsAllowed", TRUE},
                                    {"isZoomControlEnabled", TRUE},
                                    {"isBuiltInErrorPageEnabled", TRUE},
                                    {"areBrowserAcceleratorKeysEnabled", TRUE},
                                    {"isPasswordAutosaveEnabled", FALSE},
                                    {"isGeneralAutofillEnabled", TRUE},
                                    {"isPinchZoomEnabled", TRUE},
                                    {"isSwipeNavigationEnabled", TRUE},
                                    {"isReputationCheckingRequired", TRUE},
                                    {"isNonClientRegionSupportEnabled", FALSE}};
  // Stays empty until the program sets one through put_UserAgent; get_UserAgent returns just this
  // kept text and does not ask the driver.
  std::string userAgent;
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hiddenPdfToolbarItems = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

// Settings::put goes through this list after storing a flag and sends the change when the name is
// found. A flag left out still reads back correctly, but the driver never hears of it.
const char* const observedSettings[] = {"isScriptEnabled", "isWebMessageEnabled", "areDefaultContextMenusEnabled",
                                        "isZoomControlEnabled"};

// Builds the bit set sent with mouse and key messages: Alt 1, Control 2, Windows key 4, Shift 8,
// so Ctrl+Shift gives 2 + 8 = 10. GetKeyState is negative while a key is down, and it reflects the
// keyboard as of the message being handled, not as of this instant.
int modifierBits() {
  int bits = 0;
  if (GetKeyState(VK_MENU) < 0) bits |= 1;
  if (GetKeyState(VK_CONTROL) < 0) bits |= 2;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) bits |= 4;
  if (GetKeyState(VK_SHIFT) < 0) bits |= 8;
  return bits;
}

// DOM key names of the keys that type no character.
std::string namedKey(WPARAM vk) {
  // An empty result means that the key has no fixed name; the WM_KEYDOWN branch of
  // View::windowMessage then looks for the character it types. Left and right variants share one
  // name, as the DOM's key value does.
  switch (vk) {
    case VK_RETURN: return "Enter";
    case VK_TAB: return "Tab";
    case VK_BACK: return "Backspace";
    case VK_ESCAPE: return "Escape";
    case VK_DELETE: return "Delete";
    case VK_INSERT: return "Insert";
    case VK_LEFT: return "ArrowLeft";
    case VK_RIGHT: return "ArrowRight";
    case VK_UP: return "ArrowUp";
    case VK_DOWN: return "ArrowDown";
    case VK_HOME: return "Home";
    case VK_END: return "End";
    case VK_PRIOR: return "PageUp";
    case VK_NEXT: return "PageDown";
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return "Shift";
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return "Control";
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return "Alt";
    case VK_LWIN:
    case VK_RWIN: return "Meta";
    case VK_CAPITAL: return "CapsLock";
    default: break;
  }
  // The function keys have consecutive codes, so the number is the distance from VK_F1 plus one:
  // VK_F5 is four above VK_F1 and becomes "F5".
  if (vk >= VK_F1 && vk <= VK_F24) return "F" + std::to_string(vk - VK_F1 + 1);
  return {};
}

// Returns the window's DPI relative to 96, so 96 gives 1.0 and 144 gives 1.5. A null window, or a
// system without GetDpiForWindow, falls back to the DPI of the screen.
double scaleOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time because older Windows versions lack this export, and linking to it
  // directly would stop the DLL from loading there. The static keeps the result, null included, so
  // the lookup happens once.
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = getDpi != nullptr && window != nullptr ? getDpi(window) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(nullptr, dc);
  }
  // If even the screen gives no DPI, the scale is 1.0 rather than 0, so that callers never send a
  // zero scale.
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

// Turns the edges of a RECT into [x, y, width, height]: left 10, top 20, right 110, bottom 70
// becomes [10, 20, 100, 50].
json boundsJson(const RECT& r) { return json::array({r.left, r.top, r.right - r.left, r.bottom - r.top}); }

// Reads a string field of a driver message and gives an empty string if it is absent or of another
// type. The contains test must come first, because operator[] on a const json has no defined
// result for a missing key.
std::string text(const json& m, const char* key) {
  return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string();
}
// A missing field or one that is not a boolean counts as false, so a reply without "ok" is treated
// as a failure by the callers.
bool flag(const json& m, const char* key) { return m.contains(key) && m[key].is_boolean() && m[key].get<bool>(); }
// Accepts non-negative integers, which the parser stores as unsigned. A negative number, a
// fraction, a string or a missing field gives 0.
UINT64 number(const json& m, const char* key) {
  return m.contains(key) && m[key].is_number_unsigned() ? m[key].get<UINT64>() : 0;
}

}  // namespace

// ---- The view's state -----------------------------------------------------------------------

class View : public std::enable_shared_from_this<View> {
public:
  // The view holds the link strongly, and the callbacks that createController stores in the link
  // hold the view weakly. That keeps the two from keeping each other alive.
  std::shared_ptr<Link> link;
  Ref<ICoreWebView2Environment> environment;
  HWND parent = nullptr;
  // Null before CreateWindowExW returns, after close, and after Windows has destroyed the window
  // along with its parent. The last case can happen while the view is still open, so users of this
  // field test it first.
  HWND child = nullptr;
  RECT bounds{};
  bool visible = true;
  double zoom = 1.0;
  // Set once by close and never reset. Settings, Profile and WebView objects can outlive the
  // controller through references the program holds; this flag is how their methods know to answer
  // closedError.
  bool closed = false;
  // Set by onBroken so that the loss of the driver is reported once. It does not close the view:
  // the program is told of the failure and still calls Close or releases the controller.
  bool browserGone = false;
  bool allowExternalDrop = true;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME colorScheme = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
  SettingValues settings;
  std::string source = "about:blank";
  std::string title;
  // One counter for the whole view: STANDIN_EVENT passes it to the add of whichever list is being
  // subscribed to, instead of each list counting for itself.
  std::int64_t nextToken = 0;
  std::map<std::string, std::string> scripts;  // id given to the program -> driver's scriptId
  // Held without a reference because the WebView already owns this View through a shared_ptr; a
  // counted reference back would be a cycle that keeps both alive. It is set in createController
  // before the link can deliver messages.
  ICoreWebView2* sender = nullptr;             // the web view object (owned by the controller)

  EventList<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  EventList<ICoreWebView2ContentLoadingEventHandler> contentLoading;
  EventList<ICoreWebView2SourceChangedEventHandler> sourceChanged;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
  EventList<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  EventList<ICoreWebView2DocumentTitleChangedEventHandler> documentTitleChanged;
  EventList<ICoreWebView2ProcessFailedEventHandler> processFailed;

  // The latest frame, 32-bit BGRA rows top down, and the decoder's factory (made once).
  Ref<IWICImagingFactory> imaging;
  // Empty until the first frame has been decoded, which is how WM_PAINT chooses between the image
  // and the background colour. Otherwise it holds frameWidth * frameHeight * 4 bytes; onFrame
  // replaces all three together.
  std::vector<std::uint8_t> pixels;
  int frameWidth = 0;
  int frameHeight = 0;

  // Input state of the child window.
  std::map<WPARAM, std::string> keyOfDown;
  // The first half of a UTF-16 surrogate pair, kept between two WM_CHAR messages; 0 means that
  // none is waiting.
  wchar_t pendingHigh = 0;
  int clickCount = 0;
  DWORD lastDownTime = 0;
  POINT lastDownAt{};
  // Holds the window message of the last press, such as WM_LBUTTONDOWN. The initial 0 equals none
  // of the button messages, so the first press starts a new count.
  UINT lastDownButton = 0;

  bool live() const { return !closed; }
  // Drops the message once the view is closed, so window messages that arrive while the child
  // window is being destroyed cannot reach a closed link. For the same reason close has to send
  // its own message before it sets the flag.
  void send(json message) {
    if (!closed) link->send(std::move(message));
  }
  void onMessage(const json& m);
  void onBroken();
  void raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void onFrame(const json& m);
  void close();
  // Called by close to let go of the program's handlers. A handler commonly holds a reference to
  // the web view, which holds this View, so a list left out here could keep the whole group alive.
  // A new event list must be added here too.
  void clearHandlers() {
    navigationStarting.clear();
    contentLoading.clear();
    sourceChanged.clear();
    navigationCompleted.clear();
    webResourceRequested.clear();
    webMessageReceived.clear();
    newWindowRequested.clear();
    documentTitleChanged.clear();
    processFailed.clear();
  }
  // The position comes from lParam in client pixels and is read as signed, because a captured drag
  // can leave the window to the left or above and give negative values. The deltas are non-zero
  // only for wheel messages.
  void sendMouse(const char* type, LPARAM lParam, const char* button, int count, int dx = 0, int dy = 0) {
    send({{"op", "mouse"},
          {"type", type},
          {"x", GET_X_LPARAM(lParam)},
          {"y", GET_Y_LPARAM(lParam)},
          {"button", button},
          {"clickCount", count},
          {"deltaX", dx},
          {"deltaY", dy},
          {"modifiers", modifierBits()}});
  }
  LRESULT windowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

namespace {

// ---- Event arguments ------------------------------------------------------------------------

class ContentLoadingArgs final : public Object<DefaultICoreWebView2ContentLoadingEventArgs> {
public:
  ContentLoadingArgs(bool errorPage, UINT64 id)
      : Object("ICoreWebView2ContentLoadingEventArgs", {&IID_ICoreWebView2ContentLoadingEventArgs}),
        errorPage_(errorPage),
        id_(id) {}
  STANDIN_GET("ICoreWebView2ContentLoadingEventArgs", IsErrorPage, BOOL, errorPage_ ? TRUE : FALSE)
  STANDIN_GET("ICoreWebView2ContentLoadingEventArgs", NavigationId, UINT64, id_)

private:
  // Copied from the driver's message when the event is built, so a handler that keeps the
  // arguments goes on reading the same values after the event is over.
  bool errorPage_;
  UINT64 id_;
};

// Carries the handlers' answer back as well as the driver's data: put_Cancel stores into cancel_,
// which is public because View::onMessage reads it after the raise. The driver does not wait for
// that answer, so a cancel is logged and the navigation goes on.
class NavigationStartingArgs final : public Object<DefaultICoreWebView2NavigationStartingEventArgs> {
public:
  NavigationStartingArgs(std::string uri, UINT64 id)
      : Object("ICoreWebView2NavigationStartingEventArgs", {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        id_(id) {}
  STANDIN_GET_TEXT("ICoreWebView2NavigationStartingEventArgs", Uri, uri_)
  STANDIN_GET("ICoreWebView2NavigationStartingEventArgs", IsUserInitiated, BOOL, FALSE)
  STANDIN_GET("ICoreWebView2NavigationStartingEventArgs", IsRedirected, BOOL, FALSE)
  STANDIN_GET("ICoreWebView2NavigationStartingEventArgs", Cancel, BOOL, cancel_)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_CALL("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  STANDIN_GET("ICoreWebView2NavigationStartingEventArgs", NavigationId, UINT64, id_)
  BOOL cancel_ = FALSE;

private:
  std::string uri_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public Object<DefaultICoreWebView2NavigationCompletedEventArgs> {
public:
  NavigationCompletedArgs(bool success, int status, UINT64 id)
      : Object("ICoreWebView2NavigationCompletedEventArgs", {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        success_(success),
        status_(status),
        id_(id) {}
  STANDIN_GET("ICoreWebView2NavigationCompletedEventArgs", IsSuccess, BOOL, success_ ? TRUE : FALSE)
  STANDIN_GET("ICoreWebView2NavigationCompletedEventArgs", WebErrorStatus, COREWEBVIEW2_WEB_ERROR_STATUS,
              static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_))
  STANDIN_GET("ICoreWebView2NavigationCompletedEventArgs", NavigationId, UINT64, id_)

private:
  bool success_;
  // Kept as the plain number the driver sent and cast to the enumeration when read.
  int status_;
  UINT64 id_;
};

class SourceChangedArgs final : public Object<DefaultICoreWebView2SourceChangedEventArgs> {
public:
  explicit SourceChangedArgs(bool newDocument)
      : Object("ICoreWebView2SourceChangedEventArgs", {&IID_ICoreWebView2SourceChangedEventArgs}),
        newDocument_(newDocument) {}
  STANDIN_GET("ICoreWebView2SourceChangedEventArgs", IsNewDocument, BOOL, newDocument_ ? TRUE : FALSE)

private:
  bool newDocument_;
};

class ProcessFailedArgs final : public Object<DefaultICoreWebView2ProcessFailedEventArgs> {
public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object("ICoreWebView2ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  STANDIN_GET("ICoreWebView2ProcessFailedEventArgs", ProcessFailedKind, COREWEBVIEW2_PROCESS_FAILED_KIND, kind_)

private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Keeps the JSON text and the string form side by side. A page that posts the string hi is seen as
// "hi" with quotes through WebMessageAsJson and as hi through TryGetWebMessageAsString, provided
// the driver fills both fields.
class WebMessageArgs final : public Object<DefaultICoreWebView2WebMessageReceivedEventArgs> {
public:
  WebMessageArgs(std::string source, std::string jsonText, bool isString, std::string string)
      : Object("ICoreWebView2WebMessageReceivedEventArgs", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(jsonText)),
        isString_(isString),
        string_(std::move(string)) {}
  STANDIN_GET_TEXT("ICoreWebView2WebMessageReceivedEventArgs", Source, source_)
  STANDIN_GET_TEXT("ICoreWebView2WebMessageReceivedEventArgs", WebMessageAsJson, json_)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    STANDIN_CALL("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (value == nullptr) return E_POINTER;
    // Decided by the separate flag rather than by an empty string_, since a page may well post an
    // empty string. For any other message, such as an object, the caller gets E_INVALIDARG and a
    // null pointer, and WebMessageAsJson is the way to read it.
    if (!isString_) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    return taskString(string_, value);
  }

private:
  std::string source_;
  std::string json_;
  bool isString_;
  std::string string_;
};

// Collects what the handlers decide about a pop-up. The fields are public because View::onMessage
// reads handled_ and newWindow_ when it reports the result, which may be well after the handlers
// have returned if one of them took a deferral.
class NewWindowArgs final : public Object<DefaultICoreWebView2NewWindowRequestedEventArgs> {
public:
  NewWindowArgs(std::string uri, bool userInitiated)
      : Object("ICoreWebView2NewWindowRequestedEventArgs", {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated) {}
  STANDIN_GET_TEXT("ICoreWebView2NewWindowRequestedEventArgs", Uri, uri_)
  STANDIN_OBJECT("ICoreWebView2NewWindowRequestedEventArgs", NewWindow, ICoreWebView2, newWindow_)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_CALL("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled_ = handled;
    return S_OK;
  }
  STANDIN_GET("ICoreWebView2NewWindowRequestedEventArgs", Handled, BOOL, handled_)
  STANDIN_GET("ICoreWebView2NewWindowRequestedEventArgs", IsUserInitiated, BOOL, userInitiated_ ? TRUE : FALSE)
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    STANDIN_CALL("ICoreWebView2NewWindowRequestedEventArgs::GetDeferral");
    // The same deferral_ field is later handed to whenDeferralDone in View::onMessage, which is
    // how a deferral taken here delays the result sent to the driver.
    return giveDeferral(deferral_, deferral);
  }

  std::string uri_;
  bool userInitiated_;
  BOOL handled_ = FALSE;
  Ref<ICoreWebView2> newWindow_;
  Ref<Deferral> deferral_;
};

// ---- Settings and profile -------------------------------------------------------------------

#define STANDIN_FLAG(Method, key)                                \
  HRESULT STDMETHODCALLTYPE get_##Method(BOOL* value) override { \
    STANDIN_CALL("ICoreWebView2Settings::get_" #Method);         \
    return giveValue(value, view_->settings.flags[key]);         \
  }                                                              \
  HRESULT STDMETHODCALLTYPE put_##Method(BOOL value) override {  \
    STANDIN_CALL("ICoreWebView2Settings::put_" #Method);         \
    return put(key, value);                                      \
  }

// Reads and writes the SettingValues inside the View and has no state of its own, so values stay
// the same through whichever interface version the program asks for. It holds the View strongly: a
// program that keeps the settings object after closing still reads valid memory, while flag
// changes and the user agent calls are refused with closedError.
class Settings final : public Object<DefaultICoreWebView2Settings9> {
public:
  explicit Settings(std::shared_ptr<View> view)
      : Object("ICoreWebView2Settings",
               {&IID_ICoreWebView2Settings9, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings7,
                &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings4,
                &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings}),
        view_(std::move(view)) {}

  STANDIN_FLAG(IsScriptEnabled, "isScriptEnabled")
  STANDIN_FLAG(IsWebMessageEnabled, "isWebMessageEnabled")
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled, "areDefaultScriptDialogsEnabled")
  STANDIN_FLAG(IsStatusBarEnabled, "isStatusBarEnabled")
  STANDIN_FLAG(AreDevToolsEnabled, "areDevToolsEnabled")
  STANDIN_FLAG(AreDefaultContextMenusEnabled, "areDefaultContextMenusEnabled")
  STANDIN_FLAG(AreHostObjectsAllowed, "areHostObjectsAllowed")
  STANDIN_FLAG(IsZoomControlEnabled, "isZoomControlEnabled")
  STANDIN_FLAG(IsBuiltInErrorPageEnabled, "isBuiltInErrorPageEnabled")
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, "areBrowserAcceleratorKeysEnabled")
  STANDIN_FLAG(IsPasswordAutosaveEnabled, "isPasswordAutosaveEnabled")
  STANDIN_FLAG(IsGeneralAutofillEnabled, "isGeneralAutofillEnabled")
  STANDIN_FLAG(IsPinchZoomEnabled, "isPinchZoomEnabled")
  STANDIN_FLAG(IsSwipeNavigationEnabled, "isSwipeNavigationEnabled")
  STANDIN_FLAG(IsReputationCheckingRequired, "isReputationCheckingRequired")
  STANDIN_FLAG(IsNonClientRegionSupportEnabled, "isNonClientRegionSupportEnabled")

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    STANDIN_CALL("ICoreWebView2Settings2::get_UserAgent");
    if (view_->closed) return closedError;
    return taskString(view_->settings.userAgent, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    STANDIN_CALL("ICoreWebView2Settings2::put_UserAgent");
    if (view_->closed) return closedError;
    if (value == nullptr) return E_POINTER;
    view_->settings.userAgent = utf8(value);
    // Sent each time, even if the text is unchanged; the message uses the same "setting" form as
    // the flags, but with a string value.
    view_->send({{"op", "setting"}, {"name", "userAgent"}, {"value", view_->settings.userAgent}});
    return S_OK;
  }
  STANDIN_GET("ICoreWebView2Settings7", HiddenPdfToolbarItems, COREWEBVIEW2_PDF_TOOLBAR_ITEMS,
              view_->settings.hiddenPdfToolbarItems)
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override {
    STANDIN_CALL("ICoreWebView2Settings7::put_HiddenPdfToolbarItems");
    view_->settings.hiddenPdfToolbarItems = value;
    return S_OK;
  }

private:
  // Shared by all the put methods that STANDIN_FLAG makes. The value is stored as exactly TRUE or
  // FALSE, so a program that passes 2 reads back 1, and the driver gets a JSON boolean.
  HRESULT put(const char* key, BOOL value) {
    if (view_->closed) return closedError;
    view_->settings.flags[key] = value ? TRUE : FALSE;
    for (const char* observed : observedSettings) {
      // Made into a std::string so that the characters are compared; two const char pointers with
      // the same text need not be equal.
      if (std::string(observed) == key) view_->send({{"op", "setting"}, {"name", key}, {"value", value != FALSE}});
    }
    return S_OK;
  }
  std::shared_ptr<View> view_;
};

#undef STANDIN_FLAG

// Keeps the colour scheme in the View, so it lasts as long as the view and not as long as this
// object. Setting one also passes it to the driver by name.
class Profile final : public Object<DefaultICoreWebView2Profile> {
public:
  explicit Profile(std::shared_ptr<View> view)
      : Object("ICoreWebView2Profile", {&IID_ICoreWebView2Profile}), view_(std::move(view)) {}
  STANDIN_GET("ICoreWebView2Profile", PreferredColorScheme, COREWEBVIEW2_PREFERRED_COLOR_SCHEME, view_->colorScheme)
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    STANDIN_CALL("ICoreWebView2Profile::put_PreferredColorScheme");
    if (view_->closed) return closedError;
    const char* name = value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO    ? "auto"
                       : value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                       : value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK  ? "dark"
                                                                            : nullptr;
    // Refused before anything is stored or sent, so colorScheme holds one of the three known
    // values and the driver gets no name it was not meant to know.
    if (name == nullptr) return E_INVALIDARG;
    view_->colorScheme = value;
    view_->send({{"op", "colorScheme"}, {"value", name}});
    return S_OK;
  }

private:
  std::shared_ptr<View> view_;
};

// ---- The web view ---------------------------------------------------------------------------

#define STANDIN_EVENT(Name, list)                                                                                 \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, EventRegistrationToken* token) \
      override {                                                                                                  \
    STANDIN_CALL("ICoreWebView2::add_" #Name);                                                                    \
    if (view_->closed) return closedError;                                                                        \
    return view_->list.add(handler, token, view_->nextToken);                                                     \
  }                                                                                                               \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                                \
    STANDIN_CALL("ICoreWebView2::remove_" #Name);                                                                 \
    return view_->list.remove(token);                                                                             \
  }

// Turns the program's calls into messages for the driver and returns at once; S_OK means that the
// request was sent, not that it worked. Results come back as events raised by View::onMessage or
// through completion handlers. After close the calls answer closedError, except that handlers may
// still be removed.
class WebView final : public Object<DefaultICoreWebView2_13> {
public:
  explicit WebView(std::shared_ptr<View> view)
      : Object("ICoreWebView2", {&IID_ICoreWebView2_13, &IID_ICoreWebView2_12, &IID_ICoreWebView2_11,
                                 &IID_ICoreWebView2_10, &IID_ICoreWebView2_9, &IID_ICoreWebView2_8,
                                 &IID_ICoreWebView2_7, &IID_ICoreWebView2_6, &IID_ICoreWebView2_5, &IID_ICoreWebView2_4,
                                 &IID_ICoreWebView2_3, &IID_ICoreWebView2_2, &IID_ICoreWebView2}),
        view_(std::move(view)),
        settings_(make<Settings>(view_)),
        profile_(make<Profile>(view_)) {}

  STANDIN_EVENT(NavigationStarting, navigationStarting)
  STANDIN_EVENT(ContentLoading, contentLoading)
  STANDIN_EVENT(SourceChanged, sourceChanged)
  STANDIN_EVENT(NavigationCompleted, navigationCompleted)
  STANDIN_EVENT(WebResourceRequested, webResourceRequested)
  STANDIN_EVENT(WebMessageReceived, webMessageReceived)
  STANDIN_EVENT(NewWindowRequested, newWindowRequested)
  STANDIN_EVENT(DocumentTitleChanged, documentTitleChanged)
  STANDIN_EVENT(ProcessFailed, processFailed)

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    STANDIN_CALL("ICoreWebView2::get_Settings");
    if (view_->closed) return closedError;
    return giveOut(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    STANDIN_CALL("ICoreWebView2::get_Source");
    if (view_->closed) return closedError;
    // This is the address from the last sourceChanged message, or about:blank before the first
    // one. A call to Navigate does not change it by itself.
    return taskString(view_->source, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_CALL("ICoreWebView2::Navigate");
    if (view_->closed) return closedError;
    if (uri == nullptr) return E_POINTER;
    const std::string url = utf8(uri);
    // What the engine refuses at once: no scheme means no absolute URI.
    if (url.find(':') == std::string::npos) return E_INVALIDARG;
    view_->send({{"op", "navigate"}, {"url", url}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_CALL("ICoreWebView2::Reload");
    if (view_->closed) return closedError;
    view_->send({{"op", "reload"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    STANDIN_CALL("ICoreWebView2::get_DocumentTitle");
    if (view_->closed) return closedError;
    return taskString(view_->title, title);
  }
  // The script's id is known only once the driver replies, so the program gets it through the
  // handler. An id has the form count:driverId: the first script, with driver id 7, becomes "1:7".
  // The scripts map turns that back into the driver's id when the program asks for removal.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    STANDIN_CALL("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (view_->closed) return closedError;
    if (script == nullptr) return E_POINTER;
    // The reply comes after this call has returned, so a reference to the handler must be held
    // until then. It may be null, which is why it is tested before each use.
    auto done = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    // Held weakly so that an unanswered request does not keep the view alive. If the view is gone
    // or closed when the reply comes, the reply is dropped and the handler is not called.
    std::weak_ptr<View> weak = view_;
    view_->link->request({{"op", "addScript"}, {"script", utf8(script)}}, [weak, done](const json& reply) {
      auto view = weak.lock();
      if (!view || view->closed) return;
      if (!flag(reply, "ok")) {
        // Handlers are invoked from a posted task and not from inside the link's reply callback,
        // so whatever the program does in its handler does not run in the middle of the link's
        // work.
        if (done) post([done] { done->Invoke(E_FAIL, nullptr); });
        return;
      }
      // The driver may give its id as a string or as another JSON value; the second case is turned
      // into its JSON text, so the number 12 is kept as "12".
      std::string driverId = reply.contains("scriptId") && reply["scriptId"].is_string()
                                 ? reply["scriptId"].get<std::string>()
                                 : reply.value("scriptId", json()).dump();
      const std::string id = std::to_string(view->scripts.size() + 1) + ":" + driverId;
      view->scripts[id] = driverId;
      if (done) {
        post([done, id] {
          // The wide text must be a named variable that lives through the call, since the handler
          // gets a bare pointer into it.
          const std::wstring w = wide(id);
          done->Invoke(S_OK, w.c_str());
        });
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    STANDIN_CALL("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated");
    if (view_->closed) return closedError;
    if (id == nullptr) return E_POINTER;
    auto it = view_->scripts.find(utf8(id));
    // An unknown or already removed id is not an error for the program, and nothing is sent to the
    // driver.
    if (it == view_->scripts.end()) return S_OK;
    view_->send({{"op", "removeScript"}, {"scriptId", it->second}});
    // Erased after the message has been built, because the message reads the driver's id through
    // this iterator.
    view_->scripts.erase(it);
    return S_OK;
  }
  // The result reaches the handler as JSON text, so a script that yields the string hi gives "hi"
  // with its quotes. Without a handler the script is still sent and its reply is ignored.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    STANDIN_CALL("ICoreWebView2::ExecuteScript");
    if (view_->closed) return closedError;
    if (script == nullptr) return E_POINTER;
    auto done = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
    std::weak_ptr<View> weak = view_;
    view_->link->request({{"op", "executeScript"}, {"script", utf8(script)}}, [weak, done](const json& reply) {
      auto view = weak.lock();
      if (!view || view->closed || !done) return;
      if (!flag(reply, "ok")) {
        post([done] { done->Invoke(E_FAIL, nullptr); });
        return;
      }
      // A successful reply without a result becomes the JSON text null, so the handler does not
      // get an empty string that is not valid JSON.
      const std::string result = reply.contains("json") && reply["json"].is_string() ? reply["json"].get<std::string>()
                                                                                     : "null";
      post([done, result] {
        const std::wstring w = wide(result);
        done->Invoke(S_OK, w.c_str());
      });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    STANDIN_CALL("ICoreWebView2::PostWebMessageAsJson");
    if (view_->closed) return closedError;
    if (message == nullptr) return E_POINTER;
    const std::string text = utf8(message);
    // Parsed only to check it: with exceptions turned off, bad input such as {a:1} gives a
    // discarded value instead of a throw. The original text is what is sent.
    if (json::parse(text, nullptr, false).is_discarded()) return E_INVALIDARG;
    view_->send({{"op", "postWebMessage"}, {"json", text}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    STANDIN_CALL("ICoreWebView2::PostWebMessageAsString");
    if (view_->closed) return closedError;
    if (message == nullptr) return E_POINTER;
    // The field name tells the driver which kind of message it is: "string" here, "json" in
    // PostWebMessageAsJson. No check is needed, as any text is a valid string message.
    view_->send({{"op", "postWebMessage"}, {"string", utf8(message)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_CALL("ICoreWebView2::AddWebResourceRequestedFilter");
    if (view_->closed) return closedError;
    if (uri == nullptr) return E_POINTER;
    // The filter is not kept on this side; the driver does the matching, and View::onMessage
    // raises the event for whatever request it reports. Removal sends the same pair of pattern and
    // context.
    view_->send({{"op", "addFilter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_CALL("ICoreWebView2::RemoveWebResourceRequestedFilter");
    if (view_->closed) return closedError;
    if (uri == nullptr) return E_POINTER;
    view_->send({{"op", "removeFilter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
    STANDIN_CALL("ICoreWebView2_13::get_Profile");
    if (view_->closed) return closedError;
    return giveOut(profile_, profile);
  }

private:
  // Must stay declared before settings_ and profile_: members are built in the order of
  // declaration, and both are made from view_. The constructor's parameter cannot serve for them,
  // since it has been moved from by then.
  std::shared_ptr<View> view_;
  Ref<Settings> settings_;
  Ref<Profile> profile_;
};

#undef STANDIN_EVENT

// ---- The controller -------------------------------------------------------------------------

// A property read of the controller, which answers only while the view is open.
#define STANDIN_LIVE_GET(Iface, Name, Type, expr)              \
  HRESULT STDMETHODCALLTYPE get_##Name(Type* value) override { \
    STANDIN_CALL(Iface "::get_" #Name);                        \
    if (value == nullptr) return E_POINTER;                    \
    if (view_->closed) return closedError;                     \
    *value = expr;                                             \
    return S_OK;                                               \
  }

// Owns the web view object and ties the life of the view to its own: Close, or the release of the
// last reference, ends in View::close. Its setters store the new value in the View, apply it to
// the child window where that has a visible effect, and tell the driver if the page could notice.
class Controller final : public Object<DefaultICoreWebView2Controller4> {
public:
  Controller(std::shared_ptr<View> view, Ref<WebView> webview)
      : Object("ICoreWebView2Controller", {&IID_ICoreWebView2Controller4, &IID_ICoreWebView2Controller3,
                                           &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller}),
        view_(std::move(view)),
        webview_(std::move(webview)) {}
  // The last reference gone closes the view, as the engine does.
  ~Controller() override { view_->close(); }

  STANDIN_LIVE_GET("ICoreWebView2Controller", IsVisible, BOOL, view_->visible ? TRUE : FALSE)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_CALL("ICoreWebView2Controller::put_IsVisible");
    if (view_->closed) return closedError;
    const bool now = visible != FALSE;
    // SW_SHOWNA shows the window without activating it, so making the view visible does not take
    // the focus from the program's other windows.
    if (view_->child != nullptr) ShowWindow(view_->child, now ? SW_SHOWNA : SW_HIDE);
    // Compared with the old state, so this has to run before the assignment below. Setting the
    // same value twice sends one message; the first comparison is with true, which is also what
    // createController told the driver.
    if (now != view_->visible) view_->send({{"op", "visible"}, {"value", now}});
    view_->visible = now;
    return S_OK;
  }
  STANDIN_LIVE_GET("ICoreWebView2Controller", Bounds, RECT, view_->bounds)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_CALL("ICoreWebView2Controller::put_Bounds");
    if (view_->closed) return closedError;
    view_->bounds = bounds;
    if (view_->child != nullptr) {
      MoveWindow(view_->child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
    // The scale goes with each change of bounds, so a parent that has moved to a monitor with
    // another DPI is picked up here. The bounds are raw pixels: at 150 percent a view 300 pixels
    // wide covers 200 CSS pixels.
    view_->send({{"op", "bounds"}, {"bounds", boundsJson(bounds)}, {"scale", scaleOf(view_->parent)}});
    return S_OK;
  }
  STANDIN_LIVE_GET("ICoreWebView2Controller", ZoomFactor, double, view_->zoom)
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    STANDIN_CALL("ICoreWebView2Controller::put_ZoomFactor");
    if (view_->closed) return closedError;
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // NaN would pass a plain test for zoom <= 0.
    if (!(zoom > 0)) return E_INVALIDARG;
    view_->zoom = zoom;  // kept, not shown: the driver's page keeps its own zoom
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    STANDIN_CALL("ICoreWebView2Controller::SetBoundsAndZoomFactor");
    // The zoom goes first because put_ZoomFactor can refuse its value. A call with zoom 0 then
    // fails with the bounds untouched, instead of being half applied.
    if (const HRESULT hr = put_ZoomFactor(zoom); FAILED(hr)) return hr;
    return put_Bounds(bounds);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    STANDIN_CALL("ICoreWebView2Controller::MoveFocus");
    if (view_->closed) return closedError;
    // The child window can be missing while the view is open, if Windows destroyed it together
    // with its parent. There is then nothing to focus, and the call still succeeds.
    if (view_->child == nullptr) return S_OK;
    // Focus entering the child window tells the driver; already there, tell it here.
    if (GetFocus() == view_->child) {
      view_->send({{"op", "focus"}});
    } else {
      // SetFocus delivers WM_SETFOCUS to windowMessage before it returns, and that sends the
      // "focus" message. Sending one here as well would tell the driver twice.
      SetFocus(view_->child);
    }
    return S_OK;
  }
  STANDIN_LIVE_GET("ICoreWebView2Controller", ParentWindow, HWND, view_->parent)
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    STANDIN_CALL("ICoreWebView2Controller::put_ParentWindow");
    if (view_->closed) return closedError;
    // Checked before parent is stored, so a refused call leaves the old parent in use for the
    // scale and the child window.
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    view_->parent = parent;
    if (view_->child != nullptr) SetParent(view_->child, parent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_CALL("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    if (view_->closed) return closedError;
    return S_OK;  // the stand-in has no pop-ups to move
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_CALL("ICoreWebView2Controller::Close");
    // Closing a second time does nothing, so Close may be followed by the release of the last
    // reference, which closes again through the destructor.
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    STANDIN_CALL("ICoreWebView2Controller::get_CoreWebView2");
    if (webview == nullptr) return E_POINTER;
    if (view_->closed) {
      *webview = nullptr;
      return closedError;
    }
    return giveOut(webview_, webview);
  }
  STANDIN_LIVE_GET("ICoreWebView2Controller2", DefaultBackgroundColor, COREWEBVIEW2_COLOR, view_->background)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    STANDIN_CALL("ICoreWebView2Controller2::put_DefaultBackgroundColor");
    if (view_->closed) return closedError;
    // Only fully opaque or fully transparent colours are allowed.
    if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
    view_->background = colour;
    // The driver gets the channels in the order alpha, red, green, blue, which differs from the
    // RGB order used for painting.
    view_->send({{"op", "setting"},
                 {"name", "defaultBackgroundColor"},
                 {"value", json::array({colour.A, colour.R, colour.G, colour.B})}});
    // Matters until the first frame arrives: WM_PAINT fills with the background colour only while
    // there are no pixels.
    if (view_->child != nullptr) InvalidateRect(view_->child, nullptr, FALSE);
    return S_OK;
  }
  STANDIN_GET("ICoreWebView2Controller3", RasterizationScale, double, scaleOf(view_->parent))
  STANDIN_GET("ICoreWebView2Controller3", ShouldDetectMonitorScaleChanges, BOOL, TRUE)
  STANDIN_GET("ICoreWebView2Controller3", BoundsMode, COREWEBVIEW2_BOUNDS_MODE, COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS)
  STANDIN_LIVE_GET("ICoreWebView2Controller4", AllowExternalDrop, BOOL, view_->allowExternalDrop ? TRUE : FALSE)
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    STANDIN_CALL("ICoreWebView2Controller4::put_AllowExternalDrop");
    if (view_->closed) return closedError;
    view_->allowExternalDrop = allow != FALSE;  // kept: drops from other programs are not shown
    return S_OK;
  }

private:
  std::shared_ptr<View> view_;
  Ref<WebView> webview_;
};

#undef STANDIN_LIVE_GET

// Translates the driver's name for a failure into the API's value by a linear search. A name that
// is not in the table still raises an event, as an unknown process exit, so the program does learn
// that something failed.
COREWEBVIEW2_PROCESS_FAILED_KIND failureKind(const std::string& name) {
  static const std::pair<const char*, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds[] = {
      {"browserProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"renderProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"renderProcessUnresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
      {"frameRenderProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"utilityProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
      {"sandboxHelperProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
      {"gpuProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
      {"ppapiPluginProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
      {"ppapiBrokerProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
      {"unknownProcessExited", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED}};
  for (const auto& [n, kind] : kinds) {
    if (name == n) return kind;
  }
  return COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
}

// Connects the window to its View. The pointer passed to CreateWindowExW arrives with WM_NCCREATE
// and is kept in the window's user data. It is not counted: View::close destroys the window, and
// the controller calls close before it drops its share of the View, so the window does not outlast
// the object.
LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Reached by messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, and by anything
  // after the pointer has been cleared.
  if (view == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // The last message a window gets. Clearing the pointer here covers both ways a window can end:
  // through View::close and through Windows destroying the parent.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // When close started the destruction, child is already null and this does nothing; when the
    // parent was destroyed, this is what keeps later calls from using a dead handle.
    if (view->child == window) view->child = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return view->windowMessage(window, message, wParam, lParam);
}

}  // namespace

// ---- View -----------------------------------------------------------------------------------

void View::close() {
  // Makes a repeated close harmless; Close and the controller's destructor both come here.
  if (closed) return;
  // Has to come before the flag is set, because send drops messages of a closed view, and before
  // the link is closed below.
  send({{"op", "close"}});
  closed = true;
  // Handlers go now: the program's references to them are released, as the engine does.
  clearHandlers();
  // Detached before the link is closed, so that nothing the link reports while it shuts down is
  // taken for a lost driver or a new event.
  link->onMessage = nullptr;
  link->onBroken = nullptr;
  link->close();
  if (child != nullptr) {
    // The field is cleared before the window is destroyed because DestroyWindow calls viewProc
    // while it runs; code reached from there then sees no child window. Focus or mouse messages
    // sent during it are dropped by send, since closed is already set.
    HWND gone = std::exchange(child, nullptr);
    DestroyWindow(gone);
  }
  logLine("controller closed");
}

// Used both for failures the driver reports and for the loss of the driver itself. The arguments
// object is held here until all handlers have run; a handler that wants it longer must add its own
// reference.
void View::raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = make<ProcessFailedArgs>(kind);
  processFailed.raise([&](ICoreWebView2ProcessFailedEventHandler* h) { h->Invoke(sender, args.get()); });
}

void View::onBroken() {
  // A close that the program asked for is not a failure, and a second report of the same loss is
  // ignored.
  if (closed || browserGone) return;
  browserGone = true;
  logLine("the driver went away: browser process exited");
  auto self = shared_from_this();
  // The event is raised from a posted task, outside the link's callback. The task holds the View
  // strongly so that it still exists by then, and tests closed again because the program may have
  // closed the view in the meantime.
  post([self] {
    if (!self->closed) self->raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  });
}

// Decodes a JPEG from the driver into rows of pixels that WM_PAINT can draw. The shared fields
// change only after the last step has succeeded, so a damaged frame leaves the previous image on
// the screen.
void View::onFrame(const json& m) {
  std::vector<std::uint8_t> jpeg;
  if (!base64Decode(text(m, "jpegBase64"), jpeg) || jpeg.empty()) {
    logLine("frame without a JPEG image");
    return;
  }
  // Made on the first frame and then reused, as creating the factory is costly. If that fails,
  // imaging stays empty and the next frame tries again.
  if (!imaging) {
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory)))) {
      logLine("no imaging factory for frames");
      return;
    }
    imaging = Ref<IWICImagingFactory>::adopt(factory);
  }
  const Ref<IWICImagingFactory>& f = imaging;
  Ref<IStream> stream = Ref<IStream>::adopt(SHCreateMemStream(jpeg.data(), static_cast<UINT>(jpeg.size())));
  IWICBitmapDecoder* decoder = nullptr;
  if (!stream || FAILED(f->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder))) {
    logLine("cannot decode a frame");
    return;
  }
  // Each COM pointer goes into a Ref as soon as it is obtained, so the early returns below need no
  // Release calls.
  Ref<IWICBitmapDecoder> d = Ref<IWICBitmapDecoder>::adopt(decoder);
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (FAILED(d->GetFrame(0, &frame))) return;
  Ref<IWICBitmapFrameDecode> fr = Ref<IWICBitmapFrameDecode>::adopt(frame);
  if (FAILED(f->CreateFormatConverter(&converter))) return;
  Ref<IWICFormatConverter> c = Ref<IWICFormatConverter>::adopt(converter);
  // JPEG images usually decode to 24-bit pixels. Converting to 32 bits gives the layout that
  // WM_PAINT describes to GDI, and makes each row a multiple of four bytes, as GDI requires,
  // without padding.
  if (FAILED(c->Initialize(fr.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                           WICBitmapPaletteTypeCustom))) {
    return;
  }
  UINT w = 0;
  UINT h = 0;
  // The limit also keeps the byte counts below in range: 16384 * 16384 * 4 is 2^30, which fits the
  // UINT that CopyPixels takes.
  if (FAILED(c->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return;
  // Widened before multiplying, so the product is not computed in 32 bits. An 800 by 600 frame
  // needs 800 * 600 * 4 = 1,920,000 bytes, with rows of 3,200.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  if (FAILED(c->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.size()), out.data()))) return;
  pixels = std::move(out);
  frameWidth = static_cast<int>(w);
  frameHeight = static_cast<int>(h);
  if (child != nullptr) InvalidateRect(child, nullptr, FALSE);
}

// Dispatches one driver message by its "op". Events are raised right here, so a handler may call
// back into the web view or even close it; code that runs later, after a deferral, therefore tests
// closed again. The callback in createController holds the View for the length of this call.
void View::onMessage(const json& m) {
  if (closed) return;
  const std::string op = text(m, "op");
  if (op == "frame") {
    onFrame(m);
  } else if (op == "navigationStarting") {
    auto args = make<NavigationStartingArgs>(text(m, "url"), number(m, "navigationId"));
    navigationStarting.raise([&](ICoreWebView2NavigationStartingEventHandler* h) { h->Invoke(sender, args.get()); });
    if (args->cancel_) logLine("navigation cancel asked for; the driver cannot cancel: " + text(m, "url"));
  } else if (op == "contentLoading") {
    auto args = make<ContentLoadingArgs>(flag(m, "isErrorPage"), number(m, "navigationId"));
    contentLoading.raise([&](ICoreWebView2ContentLoadingEventHandler* h) { h->Invoke(sender, args.get()); });
  } else if (op == "sourceChanged") {
    // Updated before the event is raised, so a handler that calls get_Source already sees the new
    // address. The title below follows the same order, and there it is essential, as that event
    // carries no arguments.
    source = text(m, "url");
    auto args = make<SourceChangedArgs>(flag(m, "isNewDocument"));
    sourceChanged.raise([&](ICoreWebView2SourceChangedEventHandler* h) { h->Invoke(sender, args.get()); });
  } else if (op == "navigationCompleted") {
    // A missing or non-integer status becomes 0, the API's value for an unknown error. Handlers
    // are expected to look at IsSuccess first.
    const int status = m.contains("webErrorStatus") && m["webErrorStatus"].is_number_integer()
                           ? m["webErrorStatus"].get<int>()
                           : 0;
    auto args = make<NavigationCompletedArgs>(flag(m, "isSuccess"), status, number(m, "navigationId"));
    navigationCompleted.raise([&](ICoreWebView2NavigationCompletedEventHandler* h) { h->Invoke(sender, args.get()); });
  } else if (op == "documentTitleChanged") {
    title = text(m, "title");
    documentTitleChanged.raise([&](ICoreWebView2DocumentTitleChangedEventHandler* h) { h->Invoke(sender, nullptr); });
  } else if (op == "webMessageReceived") {
    // Taken from the presence of the field, because text returns an empty string both for a
    // missing field and for an empty message.
    const bool isString = m.contains("string") && m["string"].is_string();
    auto args = make<WebMessageArgs>(text(m, "source"), text(m, "json"), isString, text(m, "string"));
    webMessageReceived.raise([&](ICoreWebView2WebMessageReceivedEventHandler* h) { h->Invoke(sender, args.get()); });
  } else if (op == "processFailed") {
    raiseProcessFailed(failureKind(text(m, "kind")));
  } else if (op == "webResourceRequested") {
    // Kept as the JSON value it came as and sent back unchanged, so the driver can match the
    // answer to its request whether its ids are numbers or strings.
    const json requestId = m.contains("requestId") ? m["requestId"] : json();
    RequestEvent event = makeRequestEvent(m);
    webResourceRequested.raise(
        [&](ICoreWebView2WebResourceRequestedEventHandler* h) { h->Invoke(sender, event.args.get()); });
    std::weak_ptr<View> weak = shared_from_this();
    // Holds the event strongly, so the arguments and the response survive until a deferral ends,
    // but the view weakly, so a deferral that is never completed does not keep the view alive.
    auto respond = [weak, requestId, event] {
      auto view = weak.lock();
      if (!view || view->closed) return;
      // Read when the answer is sent and not when the handlers return, since a handler with a
      // deferral sets its response later.
      Ref<Response> response = event.response();
      if (!response) {
        // No handler supplied a response, so the driver is told to carry on with the request by
        // itself.
        view->send({{"op", "continue"}, {"requestId", requestId}});
        return;
      }
      json headers = json::array();
      // Sent as a list of pairs instead of a JSON object, which keeps the order and allows a name
      // to occur twice, as Set-Cookie may.
      for (const auto& [name, value] : *response->headers) headers.push_back(json::array({name, value}));
      const std::vector<std::uint8_t> body = readAll(response->content.get());
      view->send({{"op", "respond"},
                  {"requestId", requestId},
                  {"status", response->status},
                  {"reason", response->reason},
                  {"headers", headers},
                  {"bodyBase64", base64Encode(body)}});
    };
    // The answer goes out through this one path, with or without a deferral. The driver is waiting
    // for the request id, so a new way to end the request must also send "respond" or "continue".
    whenDeferralDone(event.deferral(), respond);
  } else if (op == "newWindowRequested") {
    const json requestId = m.contains("requestId") ? m["requestId"] : json();
    auto args = make<NewWindowArgs>(text(m, "url"), flag(m, "isUserInitiated"));
    newWindowRequested.raise([&](ICoreWebView2NewWindowRequestedEventHandler* h) { h->Invoke(sender, args.get()); });
    std::weak_ptr<View> weak = shared_from_this();
    // Capturing args keeps handled_ and newWindow_ alive until the handlers are finished with
    // them. The driver learns just whether a new window was supplied, not which one.
    whenDeferralDone(args->deferral_, [weak, requestId, args] {
      auto view = weak.lock();
      if (!view || view->closed) return;
      view->send({{"op", "newWindowResult"},
                  {"requestId", requestId},
                  {"handled", args->handled_ != FALSE},
                  {"hasNewWindow", static_cast<bool>(args->newWindow_)}});
    });
  } else {
    // A message this side does not know is logged and skipped, so a newer driver can send more
    // kinds without breaking the view.
    logLine("ignored a message from the driver: " + op);
  }
}

LRESULT View::windowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Claims that the background has been erased. WM_PAINT covers the whole client area anyway,
    // and erasing first would make the view flicker with every frame.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also marks the window as painted; without it Windows would send WM_PAINT again
      // without end.
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      if (!pixels.empty()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = frameWidth;
        info.bmiHeader.biHeight = -frameHeight;  // rows top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Stretches the frame to the current client size, so after a resize the old frame fills
        // the window until one of the new size arrives. The 32-bit BI_RGB layout has the same byte
        // order as the BGRA pixels, and the fourth byte is ignored.
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, frameWidth, frameHeight, pixels.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
      } else {
        HBRUSH brush = CreateSolidBrush(RGB(background.R, background.G, background.B));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_SETFOCUS: send({{"op", "focus"}}); return 0;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      // SetFocus sends "focus" to the driver through WM_SETFOCUS before it returns, so the page
      // has the focus by the time it gets the press.
      if (GetFocus() != window) SetFocus(window);
      // With the capture, moves and the release keep coming to this window when a drag leaves it;
      // otherwise the page could be left with a button that never goes up.
      SetCapture(window);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const DWORD now = static_cast<DWORD>(GetMessageTime());
      // Clicks are counted here because the window class does not ask for double-click messages.
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms. The system metrics give the full width and height of the allowed area, hence the
      // halves.
      const bool again = message == lastDownButton && now - lastDownTime <= GetDoubleClickTime() &&
                         std::abs(at.x - lastDownAt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                         std::abs(at.y - lastDownAt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      // Not capped at two: a third quick press in the same place sends 3, which pages use to
      // select a paragraph. Another button, a pause or a move starts again at 1.
      clickCount = again ? clickCount + 1 : 1;
      lastDownTime = now;
      lastDownAt = at;
      lastDownButton = message;
      const char* button = message == WM_LBUTTONDOWN ? "left" : message == WM_MBUTTONDOWN ? "middle" : "right";
      sendMouse("mousePressed", lParam, button, clickCount);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP: {
      // On a release, wParam lists the buttons that are still down. The capture is kept until none
      // of these three is left, so letting go of one button does not cut off a drag with another.
      if (GetCapture() == window && (wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) == 0) ReleaseCapture();
      const char* button = message == WM_LBUTTONUP ? "left" : message == WM_MBUTTONUP ? "middle" : "right";
      // The count repeats that of the press, so both halves of a double click say 2. It is 1 if
      // the press never came to this window.
      sendMouse("mouseReleased", lParam, button, clickCount > 0 ? clickCount : 1);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // A move reports a single button even when several are held, with left before middle before
      // right.
      const char* button = (wParam & MK_LBUTTON)   ? "left"
                           : (wParam & MK_MBUTTON) ? "middle"
                           : (wParam & MK_RBUTTON) ? "right"
                                                   : "none";
      sendMouse("mouseMoved", lParam, button, 0);
      return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Wheel messages carry screen coordinates, unlike the other mouse messages here, so they are
      // converted before sendMouse reads them as client ones.
      ScreenToClient(window, &at);
      // One notch (120) scrolls 100 CSS pixels, as Chromium does on Windows.
      const int notch = GET_WHEEL_DELTA_WPARAM(wParam) * 100 / WHEEL_DELTA;
      const int dx = message == WM_MOUSEHWHEEL ? notch : 0;
      // Negated because Windows counts turning the wheel away from the user as positive, while a
      // positive deltaY scrolls the page down: +120 is sent as -100.
      const int dy = message == WM_MOUSEWHEEL ? -notch : 0;
      // Packed again to fit sendMouse. Each coordinate keeps its low 16 bits and is read back as
      // signed, so a negative position survives.
      sendMouse("mouseWheel", MAKELPARAM(at.x, at.y), "none", 0, dx, dy);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      std::string key = namedKey(wParam);
      if (key.empty()) {
        // TranslateMessage has already queued the character this key types.
        MSG next{};
        // The character is looked at and left in the queue, since WM_CHAR sends it as text later.
        // Codes below 0x20 are control characters, such as 0x01 for Ctrl+A; they are no key name,
        // so the name stays empty then.
        if (PeekMessageW(&next, window, WM_CHAR, WM_CHAR, PM_NOREMOVE) && next.wParam >= 0x20) {
          const wchar_t typed[2] = {static_cast<wchar_t>(next.wParam), 0};
          key = utf8(typed);
        }
      }
      // Auto-repeat comes here again and overwrites the entry with the same key's latest name.
      keyOfDown[wParam] = key;
      // The text is left empty on purpose: the page gets the character from the "char" message
      // that WM_CHAR sends, and filling it in here as well could type it twice.
      send({{"op", "key"},
            {"type", "rawKeyDown"},
            {"vk", static_cast<int>(wParam)},
            {"key", key},
            {"text", ""},
            {"modifiers", modifierBits()}});
      // Keys pressed with Alt also go to Windows, so that menus and shortcuts such as Alt+F4 keep
      // working while the view has the focus.
      if (message == WM_SYSKEYDOWN) return DefWindowProcW(window, message, wParam, lParam);
      return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      // Falls back to the fixed names when the press went to another window, for instance when the
      // focus moved here while the key was held.
      std::string key = keyOfDown.count(wParam) != 0 ? keyOfDown[wParam] : namedKey(wParam);
      keyOfDown.erase(wParam);
      send({{"op", "key"},
            {"type", "keyUp"},
            {"vk", static_cast<int>(wParam)},
            {"key", key},
            {"text", ""},
            {"modifiers", modifierBits()}});
      if (message == WM_SYSKEYUP) return DefWindowProcW(window, message, wParam, lParam);
      return 0;
    }
    case WM_CHAR: {
      const auto unit = static_cast<wchar_t>(wParam);
      // Characters beyond U+FFFF come as two WM_CHAR messages. For U+1F600 the first is 0xD83D,
      // which is only kept, and the second is 0xDE00, which is joined to it and sent as one
      // character.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHigh = unit;
        return 0;
      }
      std::wstring typed;
      if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh != 0) typed += pendingHigh;
      // Reset after each unit that is not a first half, so a leftover half is not joined to some
      // later one: 0xD83D followed by the letter a sends just a.
      pendingHigh = 0;
      typed += unit;
      const std::string t = utf8(typed.c_str());
      send({{"op", "key"},
            {"type", "char"},
            {"vk", static_cast<int>(wParam)},
            {"key", t},
            {"text", t},
            {"modifiers", modifierBits()}});
      return 0;
    }
    // Without this answer, a parent that runs a dialog message loop would take Tab, Enter, Escape
    // and the arrow keys for itself before the page sees them.
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// ---- Creation -------------------------------------------------------------------------------

HRESULT createController(const std::shared_ptr<Link>& link, HWND parent, Ref<ICoreWebView2Environment> environment,
                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // The controller is made when the driver replies, so the call returns S_OK at once and reports
  // success or failure through the handler. Unlike the script calls, this code invokes the handler
  // without a null test, so one must be passed.
  auto done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
  // The view starts out filling the parent's client area. The same rectangle goes to the driver,
  // the View and the child window, so all three agree from the start.
  RECT initial{};
  GetClientRect(parent, &initial);
  json ask = {{"op", "createController"}, {"bounds", boundsJson(initial)}, {"scale", scaleOf(parent)}, {"visible", true}};
  // The link stores this callback until the reply comes, so a strong pointer in it would make the
  // link keep itself alive.
  std::weak_ptr<Link> weakLink = link;
  link->request(std::move(ask), [weakLink, parent, environment, done, initial](const json& reply) {
    auto live = weakLink.lock();
    // The parent is tested again because the program may have destroyed it while the driver was
    // working.
    if (!live || !flag(reply, "ok") || !IsWindow(parent)) {
      logLine("no controller: " + text(reply, "error"));
      post([done] { done->Invoke(E_FAIL, nullptr); });
      return;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = viewProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = viewClass;
    // The class stays registered after the first view, so ERROR_CLASS_ALREADY_EXISTS is the normal
    // result for later ones.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      post([done] { done->Invoke(HRESULT_FROM_WIN32(GetLastError()), nullptr); });
      return;
    }
    auto view = std::make_shared<View>();
    view->link = live;
    view->environment = environment;
    view->parent = parent;
    view->bounds = initial;
    // The raw pointer reaches viewProc with WM_NCCREATE, and messages arrive before this call
    // returns. The View's link and parent are therefore set first, while child is still null
    // during those messages.
    view->child = CreateWindowExW(0, viewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, initial.left, initial.top,
                                  initial.right - initial.left, initial.bottom - initial.top, parent, nullptr,
                                  wc.hInstance, view.get());
    if (view->child == nullptr) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      post([done, hr] { done->Invoke(hr, nullptr); });
      return;
    }
    auto webview = make<WebView>(view);
    // Set before the link's callbacks are installed below, so no event can be raised with a null
    // sender.
    view->sender = webview.get();
    auto controller = make<Controller>(view, webview);
    std::weak_ptr<View> weak = view;
    // Weak because the View owns the link: a strong pointer stored in the link would close a
    // circle and neither would ever be freed.
    live->onMessage = [weak](const json& m) {
      if (auto v = weak.lock()) v->onMessage(m);
    };
    live->onBroken = [weak] {
      if (auto v = weak.lock()) v->onBroken();
    };
    // The posted task carries a reference to the controller. If the handler does not add one of
    // its own, the last reference goes when the task is done, and the destructor closes the view
    // again.
    post([done, controller] { done->Invoke(S_OK, controller.get()); });
  });
  return S_OK;
}

}  // namespace standin
