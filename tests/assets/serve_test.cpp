#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "assets/protocol.hpp"
#include "tolvara_page_bundle.hpp"

namespace tolvara {
namespace {

// The development server as a child process, with its standard output on a pipe.
class DevServer {
 public:
  explicit DevServer(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      std::vector<char*> argv = {const_cast<char*>(TOLVARA_SERVE_EXE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TOLVARA_SERVE_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = ::fdopen(out[0], "r");
    stderr_ = ::fdopen(err[0], "r");
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_) std::fclose(stdout_);
    if (stderr_) std::fclose(stderr_);
  }

  std::string readLine(FILE* from) {
    std::string line;
    for (int c = std::fgetc(from); c != EOF && c != '\n'; c = std::fgetc(from)) {
      line += static_cast<char>(c);
    }
    return line;
  }
  std::string firstLine() { return readLine(stdout_); }
  std::string errors() {
    std::string all;
    for (int c = std::fgetc(stderr_); c != EOF; c = std::fgetc(stderr_)) all += static_cast<char>(c);
    return all;
  }

  // Sends `signal` (when nonzero) and returns the exit code, or -1 if it did not exit normally.
  int stop(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  FILE* stdout_ = nullptr;
  FILE* stderr_ = nullptr;
};

struct HttpAnswer {
  std::string statusLine;
  std::vector<std::string> headerLines;
  std::string body;
};

// One request on a fresh connection that the server closes after answering.
HttpAnswer exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);

  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return answer;
  std::string head = raw.substr(0, headEnd);
  answer.body = raw.substr(headEnd + 4);
  std::size_t start = 0;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    (answer.statusLine.empty() ? answer.statusLine : answer.headerLines.emplace_back()) =
        head.substr(start, end - start);
  }
  (answer.statusLine.empty() ? answer.statusLine : answer.headerLines.emplace_back()) = head.substr(start);
  return answer;
}

std::vector<std::string> expectedHeaders(const AssetResponse& r, bool close = true) {
  std::vector<std::string> lines;
  for (const auto& h : r.headers) lines.push_back(h.name + ": " + h.value);
  lines.push_back("content-length: " + std::to_string(r.body.size()));
  lines.push_back(close ? "connection: close" : "connection: keep-alive");
  return lines;
}

TEST(DevServer, ServesThePageThroughTheProtocolOnLoopback) {
  DevServer server({"--port", "0"});
  const std::string address = server.firstLine();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  ASSERT_TRUE(address.ends_with("/")) << address;
  const std::string origin = address.substr(0, address.size() - 1);
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  ASSERT_NE(port, 0);

  struct Case {
    std::string request;
    std::string url;
    bool bodySent;
  };
  const std::string longPath(1 << 20, 'a');
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", origin + "/", true},
      {"POST /logo.png?x=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
       "Content-Length: 11\r\nConnection: close\r\n\r\nhello world",
       origin + "/logo.png?x=1", true},
      {"BREW /missing/thing.svg HTTP/1.1\r\nConnection: close\r\n\r\n",
       origin + "/missing/thing.svg", true},
      {"HEAD /favicon.ico HTTP/1.0\r\n\r\n", origin + "/favicon.ico", false},
      {"GET /" + longPath + " HTTP/1.1\r\nConnection: close\r\n\r\n", origin + "/" + longPath, true},
  };
  for (const Case& c : cases) {
    AssetRequest request;
    request.url = c.url;
    const AssetResponse expected = serveAssetRequest(pageBundle(), origin, request);
    const HttpAnswer answer = exchange(port, c.request);
    SCOPED_TRACE(c.request.substr(0, std::min<std::size_t>(c.request.find('\r'), 60)));
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.headerLines, expectedHeaders(expected));
    EXPECT_EQ(answer.body, c.bodySent ? std::string(expected.body.begin(), expected.body.end()) : "");
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(DevServer, KeepsAConnectionOpenForSeveralRequests) {
  DevServer server({});
  const std::string address = server.firstLine();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  const HttpAnswer answer = exchange(
      port, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  // The second answer follows the first on the same connection.
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
  EXPECT_NE(answer.body.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(DevServer, RefusesRequestsItCannotReadAndKeepsServing) {
  DevServer server({});
  const std::string address = server.firstLine();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  const std::string post = "POST /logo.png HTTP/1.1\r\nConnection: close\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {post + "Content-Length: twelve\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {post + "Content-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request"},
      // A chunk size that would wrap the running total around to a small number.
      {post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\nZ0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& [request, statusLine] : cases) {
    const HttpAnswer answer = exchange(port, request);
    EXPECT_EQ(answer.statusLine, statusLine) << request;
    if (statusLine != "HTTP/1.1 200 OK") {
      EXPECT_EQ(answer.body, "") << request;
    }
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(DevServer, BadArgumentsGiveUsageAndExitCode2) {
  for (const auto& args : {std::vector<std::string>{"--port"}, std::vector<std::string>{"--port", "x"},
                           std::vector<std::string>{"--port", "70000"},
                           std::vector<std::string>{"--verbose"}}) {
    DevServer server(args);
    EXPECT_EQ(server.firstLine(), "");
    EXPECT_NE(server.errors().find("usage: tolvara-serve"), std::string::npos);
    EXPECT_EQ(server.stop(0), 2);
  }
}

}  // namespace
}  // namespace tolvara
