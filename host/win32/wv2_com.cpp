/*
 * Implements the options object that WebView2 reads while its environment is created, keeping each
 * text as an own string and handing out copies the caller must free with CoTaskMemFree.
 */
#include "host/win32/wv2_com.hpp"

#include <cstring>

namespace tolvara::host::win32 {

// The size includes the terminator: "abc" takes (3 + 1) * 2 = 8 bytes. If memory runs out, the
// caller gets null rather than a stale pointer.
HRESULT taskMemoryCopy(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

EnvironmentOptions::EnvironmentOptions(std::wstring browserArguments, std::wstring language, std::wstring targetVersion)
    : browserArguments_(std::move(browserArguments)),
      language_(std::move(language)),
      targetVersion_(std::move(targetVersion)) {}

// Answers to IUnknown and this one interface; success adds a reference that the caller must
// release.
HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** object) {
  return queryFor(IID_ICoreWebView2EnvironmentOptions, riid, object);
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return taskMemoryCopy(browserArguments_, value);
}

// Null is stored as an empty string, since a std::wstring can't be assigned from a null pointer.
// The other text setters do the same.
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  browserArguments_ = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return taskMemoryCopy(language_, value); }

HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return taskMemoryCopy(targetVersion_, value);
}

HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  targetVersion_ = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  // Checked here because this getter writes directly, without taskMemoryCopy()'s own null test.
  if (allow == nullptr) return E_POINTER;
  *allow = singleSignOn_;
  return S_OK;
}

HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  singleSignOn_ = allow;
  return S_OK;
}

}  // namespace tolvara::host::win32
