// The development server under hostile load on loopback: many connections, oversized heads and
// bodies, slow clients, clients that stop reading, too few descriptors. Each case is bounded in
// connections and bytes, waits only for conditions (with deadlines far past the server's own),
// and checks that a normal request is answered throughout and that memory stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "assets/protocol.hpp"
#include "serve_client.hpp"
#include "tolvara_page_bundle.hpp"

namespace tolvara {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::connectTo;
using test::DevServer;
using test::fetch;
using test::HttpAnswer;
using test::readToEnd;
using test::sendAll;

// Far past every deadline of the server (10 s for a request, 10 s without progress).
constexpr auto patience = 90s;
// A normal request waits this long for its answer; an unbounded server kept new clients waiting
// for a whole minute when it was full.
constexpr auto answerPatience = 30s;

// The most the server may hold, by its own bounds (32 connections with a 2 MiB head each, 48 MiB
// of bodies) and with room for the program itself; without bounds four 64 MiB bodies took 351 MiB.
constexpr long peakMemoryKiB = 160 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memoryMeasurable = false;
#else
constexpr bool memoryMeasurable = true;
#endif
#else
constexpr bool memoryMeasurable = true;
#endif

class Loaded {
public:
  explicit Loaded(std::optional<rlim_t> descriptorLimit = std::nullopt)
      : server_({}, descriptorLimit), port_(server_.port()) {
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    HttpRequest request;
    request.url = origin_ + "/";
    const HttpResponse page = serveAssetRequest(pageBundle(), origin_, request);
    page_.assign(page.body.begin(), page.body.end());
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& origin() const { return origin_; }
  DevServer& server() { return server_; }
  [[nodiscard]] std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // A browser's request for the page document is answered in full.
  void expectServed(const char* when) {
    SCOPED_TRACE(when);
    const HttpAnswer answer = fetch(port_, "GET / HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n", answerPatience);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.body == page_) << answer.body.size() << " bytes";
  }

  void expectMemoryBounded() {
    if (!memoryMeasurable) return;  // the sanitizer's shadow memory and quarantine count too
    EXPECT_LE(test::procStatus(server_.pid(), "VmHWM"), peakMemoryKiB);
  }

  void expectStillRunning() {
    EXPECT_TRUE(server_.running());
    EXPECT_EQ(server_.stop(SIGTERM), 0);
  }

private:
  DevServer server_;
  std::uint16_t port_;
  std::string origin_;
  std::string page_;
};

// Waits until every socket is closed by the server; `poke` runs once a second on the ones still
// open. Returns how many remained open at the deadline.
template <typename Poke>
std::size_t awaitClosed(std::vector<int>& fds, Clock::time_point deadline, Poke poke) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t open = fds.size();
  while (open > 0 && Clock::now() < deadline) {
    std::vector<pollfd> watched;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i]) {
        watched.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    }
    const int ready = ::poll(watched.data(), watched.size(), 1000);
    for (std::size_t k = 0; k < watched.size(); ++k) {
      const std::size_t i = index[k];
      if (ready > 0 && watched[k].revents != 0) {
        char buffer[65536];
        const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        closed[i] = true;
        --open;
      } else if (!poke(fds[i])) {
        closed[i] = true;
        --open;
      }
    }
  }
  return open;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

TEST(DevServerLoad, ManyConnectionsTakeNoThreadsAndLeaveRoomForANormalRequest) {
  Loaded loaded;
  ASSERT_NE(loaded.port(), 0);
  loaded.expectServed("before");
  const long threads = test::procStatus(loaded.server().pid(), "Threads");
  ASSERT_GT(threads, 0);

  // Far more connections than the server keeps: idle ones, and ones with half a request.
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    const int fd = connectTo(loaded.port());
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) sendAll(fd, "GET / HTTP/1.1\r\n" + loaded.host());
    fds.push_back(fd);
  }
  loaded.expectServed("with 200 connections open");
  EXPECT_EQ(test::procStatus(loaded.server().pid(), "Threads"), threads);

  // Each of them is let go: made room for, timed out, or answered 503.
  const auto deadline = Clock::now() + patience;
  for (int fd : fds) {
    bool closed = false;
    const std::string raw = readToEnd(fd, deadline, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(raw.empty() || raw.starts_with("HTTP/1.1 503 ")) << raw.substr(0, 40);
  }
  closeAll(fds);
  loaded.expectServed("after");
  loaded.expectStillRunning();
}

TEST(DevServerLoad, OversizedHeadsAndBodiesAreRefusedWithinBoundedMemory) {
  Loaded loaded;
  ASSERT_NE(loaded.port(), 0);
  const std::string post = "POST /logo.png HTTP/1.1\r\n" + loaded.host();
  const std::string longName(3 << 20, 'a');
  std::string manyHeaders;
  while (manyHeaders.size() < (3U << 20)) manyHeaders += "X-Filler: " + std::string(8000, 'b') + "\r\n";
  std::string chunkedBody;
  for (int i = 0; i < 8; ++i) chunkedBody += "100000\r\n" + std::string(1 << 20, 'c') + "\r\n";
  chunkedBody += "0\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"GET /" + longName + " HTTP/1.1\r\n" + loaded.host() + "\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET / HTTP/1.1\r\n" + loaded.host() + manyHeaders + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {post + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
      {post + "Content-Length: 67108864\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
      // Too large only as it comes in: no answer can come first, the connection is closed.
      {post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunkedBody, ""},
      {post + "Content-Length: 5\r\nConnection: close\r\n\r\nsmall", "HTTP/1.1 200 OK"},
  };
  for (const auto& [request, statusLine] : cases) {
    EXPECT_EQ(fetch(loaded.port(), request).statusLine, statusLine) << request.substr(0, 60);
  }
  loaded.expectServed("after single oversized requests");

  // Four 64 MiB bodies at once: cut off, never held.
  std::vector<std::future<std::string>> senders;
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::async(std::launch::async, [&] {
      const int fd = connectTo(loaded.port());
      if (fd < 0) return std::string("no connection");
      sendAll(fd, post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      const std::string chunk = "100000\r\n" + std::string(1 << 20, 'd') + "\r\n";
      for (int k = 0; k < 64 && sendAll(fd, chunk); ++k) {
      }
      sendAll(fd, "0\r\n\r\n");
      const std::string raw = readToEnd(fd, Clock::now() + patience);
      ::close(fd);
      return raw.substr(0, raw.find("\r\n"));
    }));
  }
  for (auto& sender : senders) {
    const std::string statusLine = sender.get();
    EXPECT_EQ(statusLine, "");
  }
  loaded.expectServed("after four 64 MiB bodies");
  loaded.expectMemoryBounded();
  loaded.expectStillRunning();
}

TEST(DevServerLoad, SlowClientsAreCutOffAndDoNotCrowdOutANormalRequest) {
  Loaded loaded;
  ASSERT_NE(loaded.port(), 0);
  // Each sends a head one byte at a time, each byte in time to beat an idle limit.
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    const int fd = connectTo(loaded.port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET / HTTP/1.1\r\n" + loaded.host() + "X-Slow: ");
    fds.push_back(fd);
  }
  loaded.expectServed("with 300 slow clients");
  bool servedMidway = false;
  const std::size_t stillOpen = awaitClosed(fds, Clock::now() + patience, [&](int fd) {
    if (!servedMidway) {
      loaded.expectServed("while slow clients trickle");
      servedMidway = true;
    }
    return ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  });
  EXPECT_EQ(stillOpen, 0U);
  closeAll(fds);
  loaded.expectServed("after");
  loaded.expectStillRunning();
}

TEST(DevServerLoad, ClientsThatStopReadingAreDroppedAndTheirAnswersBudgeted) {
  Loaded loaded;
  ASSERT_NE(loaded.port(), 0);
  const long descriptors = test::openDescriptors(loaded.server().pid());
  HttpRequest request;
  request.url = loaded.origin() + "/dictionary.json";
  const std::size_t fileSize = serveAssetRequest(pageBundle(), loaded.origin(), request).body.size();
  // An answer smaller than what the sockets buffer on their way never stalls.
  if (fileSize < (1U << 20)) GTEST_SKIP() << "the dictionary of this build is too small to stall a client";

  // More large answers than the budget holds, to clients that never read.
  const std::size_t clients = std::min<std::size_t>(28, (64U << 20) / fileSize + 2);
  std::vector<int> fds;
  for (std::size_t i = 0; i < clients; ++i) {
    const int fd = connectTo(loaded.port(), 4096);
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /dictionary.json HTTP/1.1\r\n" + loaded.host() + "\r\n");
    fds.push_back(fd);
  }
  loaded.expectServed("while answers stall");
  // The server lets them go once they make no progress.
  const auto deadline = Clock::now() + patience;
  while (test::openDescriptors(loaded.server().pid()) > descriptors && Clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 200);
  }
  EXPECT_LE(test::openDescriptors(loaded.server().pid()), descriptors);

  int cutOff = 0;
  int refused = 0;
  const auto readDeadline = Clock::now() + patience;
  for (int fd : fds) {
    bool closed = false;
    const std::string raw = readToEnd(fd, readDeadline, &closed);
    EXPECT_TRUE(closed);
    if (raw.starts_with("HTTP/1.1 503 ")) {
      ++refused;
    } else {
      EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK")) << raw.substr(0, 40);
      EXPECT_LT(raw.size(), fileSize);
      ++cutOff;
    }
  }
  closeAll(fds);
  EXPECT_GT(cutOff, 0);
  if (clients * fileSize > (64U << 20)) {
    EXPECT_GT(refused, 0);
  }
  loaded.expectServed("after");
  loaded.expectMemoryBounded();
  loaded.expectStillRunning();
}

TEST(DevServerLoad, RunningOutOfDescriptorsStrandsNoNewClient) {
  // Room for fewer connections than the server would otherwise keep.
  Loaded loaded(32);
  ASSERT_NE(loaded.port(), 0);
  std::vector<int> fds;
  for (int i = 0; i < 60; ++i) {
    const int fd = connectTo(loaded.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) loaded.expectServed("with the descriptors taken");
  closeAll(fds);
  loaded.expectServed("after");
  loaded.expectStillRunning();
}

}  // namespace
}  // namespace tolvara
