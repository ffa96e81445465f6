/*
 * Checks the COM helpers passed to WebView2 and the scaling of sizes to the display. The handler
 * test calls the object through its COM interface as the engine would, and then counts references;
 * the options test takes the engine's part and frees the strings it receives. The last test needs
 * no COM at all.
 */
#include "host/win32/wv2_com.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/win32/w32_dpi.hpp"

namespace tolvara::host::win32 {
namespace {

using ScriptAdded = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

TEST(Handler, CallsItsFunctionAndAnswersForItsOwnInterfaceOnly) {
  std::wstring seen;
  HRESULT seenCode = S_OK;
  auto handler = makeHandler<ScriptAdded, IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&](HRESULT code, LPCWSTR id) -> HRESULT {
        seenCode = code;
        seen = id;
        // A code different from the one passed in, so the check on Invoke proves that the
        // function's own result is returned.
        return E_ABORT;
      });
  EXPECT_EQ(handler->Invoke(E_FAIL, L"script-7"), E_ABORT);
  EXPECT_EQ(seenCode, E_FAIL);
  EXPECT_EQ(seen, L"script-7");

  void* asOwn = nullptr;
  void* asUnknown = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, &asOwn), S_OK);
  ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
  EXPECT_EQ(asOwn, static_cast<void*>(handler.get()));
  EXPECT_EQ(asUnknown, static_cast<void*>(handler.get()));
  // Starts as a non-null value to show that a refused QueryInterface clears the pointer, as COM
  // requires.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2ExecuteScriptCompletedHandler, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Two references were handed out above, on top of the holder's own.
  EXPECT_EQ(handler->Release(), 2u);
  // The count went from 1 to 3 with the two queries and comes back to 1 here. That last reference
  // belongs to the holder, which releases it at the end of the test; another Release here would be
  // one too many.
  EXPECT_EQ(handler->Release(), 1u);
}

TEST(EnvironmentOptions, HandsOutCopiesTheEngineFrees) {
  // The object starts with one reference and adopt takes it over, so the test never deletes it by
  // hand.
  auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(L"--disable-features=x", L"my-MM", L"137.0.3296.44"));
  LPWSTR first = nullptr;
  LPWSTR second = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&first), S_OK);
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&second), S_OK);
  EXPECT_STREQ(first, L"--disable-features=x");
  EXPECT_NE(first, second);  // each caller frees its own
  CoTaskMemFree(first);
  CoTaskMemFree(second);
  LPWSTR language = nullptr;
  ASSERT_EQ(options->get_Language(&language), S_OK);
  EXPECT_STREQ(language, L"my-MM");
  CoTaskMemFree(language);
  // A null out pointer must be answered with an error and not written through.
  EXPECT_EQ(options->get_TargetCompatibleBrowserVersion(nullptr), E_POINTER);
}

TEST(PhysicalPixels, ScalesLogicalSizesForTheDisplay) {
  struct Case {
    double logical;
    UINT dpi;
    int physical;
  };
  // 96 dpi is a scale of one, so the result is logical * dpi / 96: 1100 at 120 gives 1375, and 500
  // at 168 gives 875. A negative size becomes 0, not a negative number of pixels.
  for (const Case& c : {Case{1100, 96, 1100}, Case{720, 96, 720}, Case{1100, 120, 1375}, Case{720, 120, 900},
                        Case{800, 144, 1200}, Case{500, 168, 875}, Case{1100, 192, 2200}, Case{-5, 120, 0}}) {
    EXPECT_EQ(physicalPixels(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
  }
}

}  // namespace
}  // namespace tolvara::host::win32
