#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/engine.hpp"

namespace tolvara::host {
namespace {

// The addresses both engines get from the core, per origin form.
TEST(EngineProfile, AddressesPerOriginForm) {
  EXPECT_EQ(pageOriginOf(OriginForm::customScheme), "tolvara://localhost");
  EXPECT_EQ(channelBaseOf(OriginForm::customScheme), "ipc://localhost/");
  EXPECT_EQ(pageOriginOf(OriginForm::httpHost), "http://tolvara.localhost");
  EXPECT_EQ(channelBaseOf(OriginForm::httpHost), "http://ipc.localhost/");
}

TEST(ReplyOnce, OnlyTheFirstAnswerGoesThroughFromAnyCopy) {
  std::vector<std::string> heard;
  const auto reply = replyOnce<std::string>([&](std::string text) { heard.push_back(std::move(text)); });
  const auto copy = reply;
  reply("first");
  copy("second");
  reply("third");
  EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

// An answer given from inside the first one (a handler that replies again while replying) is
// dropped too, and the wrapped function is released once it has answered.
TEST(ReplyOnce, ReentrantAnswerDroppedAndTargetReleased) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::function<void(int)> again;
  int calls = 0;
  const auto reply = replyOnce<int>([&, alive = std::move(alive)](int) {
    ++calls;
    again(2);
  });
  again = reply;
  reply(1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tolvara::host
