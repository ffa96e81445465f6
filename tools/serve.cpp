// tolvara-serve: answers every HTTP request on loopback with the asset protocol over the packed
// page, so the page runs in any browser and browser tests exercise the real protocol code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "assets/protocol.hpp"
#include "tolvara_page_bundle.hpp"

namespace {

constexpr std::size_t maxHeadBytes = 4U << 20;   // room for a megabyte-long URL
constexpr std::size_t maxBodyBytes = 64U << 20;
constexpr int idleTimeoutMs = 60'000;

constexpr const char* usage = "usage: tolvara-serve [--port N]   (N in 0..65535; 0 or absent: any free port)\n";

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered reads from one connection, with an idle limit.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }
  // True when the last read gave up because the text grew past its limit.
  [[nodiscard]] bool tooLarge() const { return tooLarge_; }

  // Reads more bytes into the buffer; false on end of stream, error or idle timeout.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, idleTimeoutMs) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // The text up to `delimiter` (removed), reading as needed; none past `limit` or at end.
  std::optional<std::string> readUntil(std::string_view delimiter, std::size_t limit) {
    std::size_t searched = 0;
    for (;;) {
      const std::size_t at = buffer_.find(delimiter, searched);
      if (at != std::string::npos) {
        std::string head = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return head;
      }
      if (buffer_.size() > limit) {
        tooLarge_ = true;
        return std::nullopt;
      }
      searched = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
      if (!fill()) return std::nullopt;
    }
  }

  std::optional<std::string> readExactly(std::size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  int fd_;
  bool tooLarge_ = false;
  std::string buffer_;
};

std::optional<std::size_t> parseSize(std::string_view text, int base = 10) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> readChunkedBody(Connection& c) {
  std::string body;
  for (;;) {
    auto line = c.readUntil("\r\n", 1024);
    if (!line) return std::nullopt;
    std::string_view sizeText = trim(*line);
    sizeText = sizeText.substr(0, sizeText.find(';'));
    const auto size = parseSize(trim(sizeText), 16);
    if (!size || *size > maxBodyBytes - body.size()) return std::nullopt;  // no wrap-around
    if (*size == 0) {
      // Trailer fields until an empty line.
      for (;;) {
        auto trailer = c.readUntil("\r\n", 65536);
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
      }
    }
    auto data = c.readExactly(*size + 2);
    if (!data) return std::nullopt;
    body.append(*data, 0, *size);
  }
}

void sendRefusal(int fd, int status) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(tolvara::reasonPhraseOf(status)) +
                    "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  (void)sendAll(fd, out);
}

void serveConnection(int fd, std::string origin) {
  Connection c(fd);
  for (;;) {
    auto head = c.readUntil("\r\n\r\n", maxHeadBytes);
    if (!head) {
      if (c.tooLarge()) sendRefusal(fd, 431);
      return;
    }
    std::string_view text = *head;
    while (text.starts_with("\r\n")) text.remove_prefix(2);  // stray empty lines before a request
    const std::size_t lineEnd = std::min(text.find("\r\n"), text.size());
    const std::string_view requestLine = text.substr(0, lineEnd);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1 || sp1 == 0) {
      return sendRefusal(fd, 400);
    }
    tolvara::AssetRequest request;
    request.method = std::string(requestLine.substr(0, sp1));
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!version.starts_with("HTTP/1.")) {
      return sendRefusal(fd, 400);
    }
    request.url = target.starts_with('/') ? origin + std::string(target) : std::string(target);

    bool keepAlive = version != "HTTP/1.0";
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;
    std::string_view rest = lineEnd < text.size() ? text.substr(lineEnd + 2) : std::string_view{};
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find("\r\n"), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest = end < rest.size() ? rest.substr(end + 2) : std::string_view{};
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return sendRefusal(fd, 400);
      }
      tolvara::HttpHeader h{lowerCase(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))};
      const std::string value = lowerCase(h.value);
      if (h.name == "content-length") {
        contentLength = parseSize(h.value);
        if (!contentLength) return sendRefusal(fd, 400);
        if (*contentLength > maxBodyBytes) return sendRefusal(fd, 413);
      } else if (h.name == "transfer-encoding") {
        chunked = value.find("chunked") != std::string::npos;
      } else if (h.name == "connection") {
        if (value.find("close") != std::string::npos) keepAlive = false;
        if (value.find("keep-alive") != std::string::npos) keepAlive = true;
      } else if (h.name == "expect") {
        expectContinue = value == "100-continue";
      }
      request.headers.push_back(std::move(h));
    }
    if (expectContinue && (chunked || contentLength.value_or(0) > 0)) {
      if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    std::optional<std::string> body = std::string();
    if (chunked) {
      body = readChunkedBody(c);
    } else if (contentLength) {
      body = c.readExactly(*contentLength);
    }
    if (!body) {
      return sendRefusal(fd, 400);
    }
    request.body.assign(body->begin(), body->end());

    const tolvara::AssetResponse response =
        tolvara::serveAssetRequest(tolvara::pageBundle(), origin, request);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& h : tolvara::sendableHeaders(response.headers)) {
      out += h.name + ": " + h.value + "\r\n";
    }
    // Framing for the HTTP transport; a HEAD answer announces the length it leaves out.
    out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
    out += keepAlive ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
    if (request.method != "HEAD") {
      out.append(response.body.begin(), response.body.end());
    }
    if (!sendAll(fd, out) || !keepAlive) {
      return;
    }
  }
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::uint16_t> parsed;
    if (arg == "--port" && i + 1 < argc) {
      parsed = parsePort(argv[++i]);
    } else if (arg.starts_with("--port=")) {
      parsed = parsePort(arg.substr(7));
    }
    if (!parsed) {
      std::fprintf(stderr, "tolvara-serve: bad argument '%s'\n%s", argv[i], usage);
      return 2;
    }
    port = *parsed;
  }

  // Termination signals arrive through a descriptor so the accept loop can end cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the server

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (signalFd < 0 || listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::fprintf(stderr, "tolvara-serve: cannot listen on 127.0.0.1:%u: %s\n", unsigned{port},
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::printf("%s/\n", origin.c_str());
  std::fflush(stdout);

  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::thread(serveConnection, client, origin).detach();
    }
  }
  ::close(listener);
  std::fflush(stdout);
  // Connection threads may still be running; end without tearing down what they use.
  std::_Exit(0);
}
