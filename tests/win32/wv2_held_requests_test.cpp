#include "host/win32/wv2_held_requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tolvara::host::win32 {
namespace {

// The reference count of one engine object, starting with the engine's own reference.
struct Lifetime {
  std::atomic<int> refs{1};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class FakeDeferral final : public ICoreWebView2Deferral {
public:
  explicit FakeDeferral(Lifetime& life) : life_(life) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++life_.refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--life_.refs); }
  HRESULT STDMETHODCALLTYPE Complete() override {
    ++completed;
    return S_OK;
  }
  int completed = 0;

private:
  Lifetime& life_;
};

class FakeArgs final : public ICoreWebView2WebResourceRequestedEventArgs {
public:
  explicit FakeArgs(Lifetime& life) : life_(life) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++life_.refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--life_.refs); }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    responses.push_back(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    *deferral = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }
  std::vector<ICoreWebView2WebResourceResponse*> responses;

private:
  Lifetime& life_;
};

#pragma GCC diagnostic pop

// Stands for the engine's response object; only its address is compared.
ICoreWebView2WebResourceResponse* someResponse() {
  static int marker = 0;
  return reinterpret_cast<ICoreWebView2WebResourceResponse*>(&marker);
}

TEST(HeldRequests, AnswersEachRequestOnceAndLetsItsObjectsGo) {
  Lifetime argsLife, deferralLife;
  FakeArgs args(argsLife);
  FakeDeferral deferral(deferralLife);
  HeldRequests held;
  const std::uint64_t first = held.hold(&args, &deferral);
  EXPECT_EQ(argsLife.refs, 2);
  EXPECT_EQ(deferralLife.refs, 2);

  ASSERT_TRUE(held.answer(first, someResponse()));
  EXPECT_EQ(args.responses, std::vector<ICoreWebView2WebResourceResponse*>{someResponse()});
  EXPECT_EQ(deferral.completed, 1);
  EXPECT_EQ(argsLife.refs, 1);
  EXPECT_EQ(deferralLife.refs, 1);
  // A second reply to the same call finds nothing: the engine hears of the request once.
  EXPECT_FALSE(held.answer(first, someResponse()));
  EXPECT_EQ(deferral.completed, 1);
  EXPECT_EQ(args.responses.size(), 1u);

  // Numbers are not reused: the stale one cannot answer the next request.
  const std::uint64_t second = held.hold(&args, &deferral);
  EXPECT_NE(second, first);
  EXPECT_FALSE(held.answer(first, nullptr));
  EXPECT_EQ(held.size(), 1u);
  // No response (the engine refused to make one): the deferral is still completed.
  EXPECT_TRUE(held.answer(second, nullptr));
  EXPECT_EQ(args.responses.size(), 1u);
  EXPECT_EQ(deferral.completed, 2);
}

TEST(HeldRequests, ReleasingCompletesWhatIsStillWaiting) {
  Lifetime argsLife, deferralLife;
  FakeArgs args(argsLife);
  FakeDeferral deferral(deferralLife);
  std::uint64_t id = 0;
  {
    HeldRequests held;
    id = held.hold(&args, &deferral);
    (void)held.hold(&args, &deferral);
    EXPECT_EQ(argsLife.refs, 3);
    held.releaseAll();
    EXPECT_EQ(deferral.completed, 2);
    EXPECT_EQ(argsLife.refs, 1);
    EXPECT_EQ(deferralLife.refs, 1);
    EXPECT_TRUE(args.responses.empty());
    // A reply that comes after the view has gone does nothing.
    EXPECT_FALSE(held.answer(id, someResponse()));
    EXPECT_EQ(deferral.completed, 2);
    (void)held.hold(&args, &deferral);
  }
  // Going away releases (and completes) what was held, too.
  EXPECT_EQ(deferral.completed, 3);
  EXPECT_EQ(argsLife.refs, 1);
}

}  // namespace
}  // namespace tolvara::host::win32
