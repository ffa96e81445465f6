/*
 * Runs the development server as a child process and checks the raw bytes it sends over loopback.
 * Where the asset protocol should answer, the first test calls serveAssetRequest in this process
 * with the same URL and expects the same headers and body. Except for the usage test, a test reads
 * the address line once, through portOf or firstLine, because that line is the only source of the
 * port here. Requests then go through fetch, which returns when the server closes the connection
 * or its patience ends. The final stop checks the exit code as well as ending the child.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "assets/protocol.hpp"
#include "serve_client.hpp"
#include "tolvara_page_bundle.hpp"

namespace tolvara {
namespace {

using test::DevServer;
using test::fetch;
using test::HttpAnswer;
using namespace std::string_literals;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for bytes above 0x7f.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The header lines of an answer with lower-case names: the protocol's own, in the order sent,
// and apart from them the transport's framing.
struct Headers {
  // A vector keeps order and repeats, so a header sent twice or out of order fails the comparison.
  std::vector<std::string> own;
  // A set leaves the order of the framing headers open.
  std::set<std::string> framing;
};
Headers headersOf(const HttpAnswer& answer) {
  Headers headers;
  for (const std::string& line : answer.headerLines) {
    // Without a colon, find gives npos; the minimum turns that into the line's length, so the
    // second substr below yields an empty string instead of throwing.
    const std::size_t colon = std::min(line.find(':'), line.size());
    // Only the name is lowered, since values can be case-sensitive: "Content-Type: A/B" becomes
    // "content-type: A/B".
    const std::string lower = lowerCase(line.substr(0, colon)) + line.substr(colon);
    if (lower.starts_with("content-length:") || lower.starts_with("connection:")) {
      headers.framing.insert(lower);
    } else {
      headers.own.push_back(lower);
    }
  }
  return headers;
}

// Names are taken unchanged, so comparing these lines with Headers::own also requires the protocol
// to give its names in lower case.
std::vector<std::string> protocolHeaders(const HttpResponse& r) {
  std::vector<std::string> lines;
  for (const auto& h : r.headers) lines.push_back(h.name + ": " + h.value);
  return lines;
}

// The port from the address line, which must be the loopback address.
std::uint16_t portOf(DevServer& server) {
  // This consumes the server's first output line, so call it once per server; a second call would
  // wait for another line.
  const std::uint16_t port = server.port();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_NE(port, 0);
  return port;
}

TEST(DevServer, ServesThePageThroughTheProtocolOnLoopback) {
  DevServer server({"--port", "0"});
  const std::string address = server.firstLine();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  ASSERT_TRUE(address.ends_with("/")) << address;
  // An origin has no trailing slash, while the printed address must end in one.
  const std::string origin = address.substr(0, address.size() - 1);
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  ASSERT_NE(port, 0);
  const std::string host = "Host: " + origin.substr(7) + "\r\n";

  struct Case {
    std::string request;
    std::string url;
    // False for HEAD, whose answer has the headers of the full answer but no body.
    bool bodySent;
  };
  // 1 MiB of path, to show that a long URL is still answered and reaches the protocol whole.
  const std::string longPath(1 << 20, 'a');
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", origin + "/", true},
      {"POST /logo.png?x=1 HTTP/1.1\r\n" + host +
           "Content-Type: text/plain\r\n"
           "Content-Length: 11\r\nConnection: close\r\n\r\nhello world",
       origin + "/logo.png?x=1", true},
      {"BREW /missing/thing.svg HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", origin + "/missing/thing.svg", true},
      {"HEAD /favicon.ico HTTP/1.0\r\n\r\n", origin + "/favicon.ico", false},
      {"GET /" + longPath + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", origin + "/" + longPath, true},
      {"GET /a/../logo.png#x HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", origin + "/a/../logo.png#x", true},
  };
  for (const Case& c : cases) {
    // Only the URL is filled in. The POST and BREW cases therefore expect the same answer as a
    // default request, and "/a/../logo.png#x" must arrive with its dots and fragment untouched.
    HttpRequest request;
    request.url = c.url;
    const HttpResponse expected = serveAssetRequest(pageBundle(), origin, request);
    const HttpAnswer answer = fetch(port, c.request);
    // The trace shows the request line only, cut at 60 characters so that the 1 MiB path does not
    // flood a failure message.
    SCOPED_TRACE(c.request.substr(0, std::min<std::size_t>(c.request.find('\r'), 60)));
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    const Headers headers = headersOf(answer);
    EXPECT_EQ(headers.own, protocolHeaders(expected));
    // The length is that of the protocol's body even for HEAD, where no body follows.
    EXPECT_EQ(headers.framing,
              (std::set<std::string>{"content-length: " + std::to_string(expected.body.size()), "connection: close"}));
    EXPECT_EQ(answer.body, c.bodySent ? std::string(expected.body.begin(), expected.body.end()) : "");
  }
  // stop returns -1 for a child killed by the signal, so 0 means the server handled SIGTERM and
  // exited by itself.
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Both requests go out in one piece before anything is read. Only the second asks for the
// connection to close, so fetch collects both answers into one string.
TEST(DevServer, KeepsAConnectionOpenForSeveralRequests) {
  DevServer server({});
  const std::uint16_t port = portOf(server);
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
  const HttpAnswer answer = fetch(port, "GET /a HTTP/1.1\r\n" + host + "\r\nGET /b HTTP/1.1\r\n" + host +
                                            "Connection: close\r\n\r\n");
  // The second answer follows the first on the same connection.
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
  // parseAnswer splits at the first blank line, which leaves the whole second answer inside the
  // first one's body.
  EXPECT_NE(answer.body.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

// One server takes the cases in turn, each on a new connection, so a later answer also shows that
// the earlier refusals left it working. The last case is well-formed chunked data and must
// succeed.
TEST(DevServer, RefusesRequestsItCannotReadAndKeepsServing) {
  DevServer server({});
  const std::uint16_t port = portOf(server);
  const std::string post = "POST /logo.png HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n";
  // An empty status line is what parseAnswer gives when no complete head arrived. In the wrapping
  // case the sizes are 1 and 0xffffffffffffffff, whose 64-bit sum is 0. The request with a NUL
  // needs the s suffix, or the string would end at that byte.
  const std::pair<std::string, std::string> cases[] = {
      // Not HTTP at all: the connection is closed without an answer.
      {"GARBAGE\r\n\r\n", ""},
      {"GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {post + "Content-Length: twelve\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {post + "Content-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request"},
      // A chunk size that would wrap a running total around to a small number: the chunk never
      // ends, so the request is cut off at its deadline.
      {post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\nZ0\r\n\r\n", ""},
      // A NUL would cut the URL short.
      {"GET /logo.png\0/x HTTP/1.1\r\nHost: localhost:"s + std::to_string(port) + "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& [request, statusLine] : cases) {
    const HttpAnswer answer = fetch(port, request);
    EXPECT_EQ(answer.statusLine, statusLine) << request;
    if (statusLine != "HTTP/1.1 200 OK") {
      // A refusal never comes from the protocol.
      EXPECT_EQ(answer.body.find("<!DOCTYPE"), std::string::npos) << request;
      // Header names may come in any case, so they are lowered before the prefix test.
      for (const std::string& line : answer.headerLines) {
        EXPECT_FALSE(lowerCase(line).starts_with("access-control-allow-origin")) << request;
      }
    }
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Only loopback names reach the page: another site's name pointed at 127.0.0.1 (DNS rebinding)
// gets no answer from the protocol.
TEST(DevServer, AnswersOnlyUnderLoopbackNames) {
  DevServer server({});
  const std::uint16_t port = portOf(server);
  const std::string p = std::to_string(port);
  // The name must be a loopback one and the port must be the server's own. A readable Host that
  // fails this gets 421; a repeated Host, or none under HTTP/1.1, gets 400. The wrong-port case
  // uses 1, or 2 if the server itself is on 1, so it can't match by accident.
  const std::pair<std::string, std::string> cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", "200 OK"},
      {"Host: localhost:" + p + "\r\n", "200 OK"},
      {"host:   LocalHost:" + p + "  \r\n", "200 OK"},
      {"Host: [::1]:" + p + "\r\n", "200 OK"},
      {"Host: rebound.example:" + p + "\r\n", "421 Misdirected Request"},
      {"Host: 127.0.0.1\r\n", "421 Misdirected Request"},
      {"Host: localhost\r\n", "421 Misdirected Request"},
      {"Host: localhost:" + std::to_string(port == 1 ? 2 : 1) + "\r\n", "421 Misdirected Request"},
      {"Host: 127.0.0.1:" + p + ".rebound.example\r\n", "421 Misdirected Request"},
      {"Host: localhost.:" + p + "\r\n", "421 Misdirected Request"},
      {"Host: 127.0.0.2:" + p + "\r\n", "421 Misdirected Request"},
      {"Host: 0:" + p + "\r\n", "421 Misdirected Request"},
      {"Host: \r\n", "421 Misdirected Request"},
      {"Host: localhost:" + p + "\r\nHost: rebound.example\r\n", "400 Bad Request"},
      {"", "400 Bad Request"},
  };
  for (const auto& [host, status] : cases) {
    const HttpAnswer answer = fetch(port, "GET /logo.png HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 " + status) << host;
    const bool served = status == "200 OK";
    // Checked in both directions: the PNG signature must be there for a 200 and must be absent
    // from a refusal.
    EXPECT_EQ(answer.body.starts_with("\x89PNG"), served) << host;
    if (status.starts_with("421")) {
      EXPECT_EQ(answer.body,
                "tolvara-serve answers only as http://127.0.0.1:" + p + "/ or http://localhost:" + p + "/\n");
    }
  }
  // HTTP/1.0 has no Host to send; a browser always sends one.
  EXPECT_EQ(fetch(port, "GET /logo.png HTTP/1.0\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// The order of reads matters. firstLine gets an empty string once standard output ends, errors
// reads standard error until the child closes it, and only then is the child waited for. 70000 is
// above 65535, the highest port.
TEST(DevServer, BadArgumentsGiveUsageAndExitCode2) {
  for (const auto& args : {std::vector<std::string>{"--port"}, std::vector<std::string>{"--port", "x"},
                           std::vector<std::string>{"--port", "70000"}, std::vector<std::string>{"--verbose"}}) {
    DevServer server(args);
    EXPECT_EQ(server.firstLine(), "");
    EXPECT_NE(server.errors().find("usage: tolvara-serve"), std::string::npos);
    // Signal 0 sends nothing, so 2 is the child's own exit code. It also differs from 127, which
    // DevServer's child returns when the program can't be started.
    EXPECT_EQ(server.stop(0), 2);
  }
}

}  // namespace
}  // namespace tolvara
