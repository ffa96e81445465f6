// tolvara-serve: answers every HTTP request on loopback with the asset protocol over the packed
// page, so the page runs in any browser and browser tests exercise the real protocol code.
//
// HTTP is libmicrohttpd's, run from one thread on our own event loop. The loop accepts the
// connections itself so that it can hold the server within fixed bounds: a set number of
// connections (the one that has waited longest for its request gives way to a newcomer), a head
// and a body size, the memory of the bodies held at once, deadlines for reading a request and
// for sending an answer, and a Host that names this loopback server. What does not fit gets a
// 503 or a closed connection; nothing starts a thread, so nothing can fail for want of one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/protocol.hpp"
#include "tolvara_page_bundle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Browsers open six connections to a host; a few tabs and a test runner fit well within this.
constexpr std::size_t maxConnections = 32;
// Each connection's head lives in a pool of this size, so a megabyte-long URL still fits.
constexpr std::size_t maxHeadBytes = 2U << 20;
constexpr std::size_t maxBodyBytes = 1U << 20;
// Request and response bodies held at once; the largest page file is 3.4 MB.
constexpr std::size_t memoryBudget = 48U << 20;
// From the connection (or the end of the last answer) to the whole request, head and body.
constexpr auto requestDeadline = 10s;
// From the answer's start to its last byte.
constexpr auto sendDeadline = 60s;
// No byte moved either way: libmicrohttpd closes the connection.
constexpr unsigned idleTimeoutSeconds = 10;
constexpr int acceptsPerTurn = 16;
constexpr int sendBufferBytes = 256 << 10;
constexpr auto acceptPause = 100ms;

constexpr const char* usage = "usage: tolvara-serve [--port N]   (N in 0..65535; 0 or absent: any free port)\n";

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Server;

// One connection that libmicrohttpd holds.
struct Link {
  int fd = -1;
  Clock::time_point waitingSince;  // connected, or the last answer ended
  std::optional<Clock::time_point> answeringSince;
  bool closing = false;  // shut down by us; libmicrohttpd drops it on its next turn
};

// One request, from its request line to its end.
struct Request {
  std::string target;  // as sent, query included
  const char* targetStart = nullptr;
  bool headRead = false;
  std::vector<std::uint8_t> body;
};

// A response body handed to libmicrohttpd; its bytes count against the budget until freed.
struct HeldBody {
  Server* server;
  std::vector<std::uint8_t> bytes;
};

struct Server {
  std::string origin;
  std::uint16_t port = 0;
  MHD_Daemon* daemon = nullptr;
  std::vector<std::unique_ptr<Link>> links;
  std::size_t memoryInUse = 0;
  int spareFd = -1;

  [[nodiscard]] std::size_t liveLinks() const {
    return static_cast<std::size_t>(std::count_if(links.begin(), links.end(), [](const auto& l) { return !l->closing; }));
  }
};

void closeLink(Link& link) {
  if (link.closing) return;
  link.closing = true;
  ::shutdown(link.fd, SHUT_RDWR);
}

// The connection that has waited longest for a request and is not being answered.
Link* longestWaiting(Server& server) {
  Link* found = nullptr;
  for (const auto& l : server.links) {
    if (l->closing || l->answeringSince) continue;
    if (!found || l->waitingSince < found->waitingSince) found = l.get();
  }
  return found;
}

// Answers a connection we will not keep, without waiting on it.
void refuseBusy(int fd) {
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  static constexpr std::string_view answer =
      "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nretry-after: 1\r\nconnection: close\r\n\r\n";
  (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

MHD_Result queue(MHD_Connection* connection, int status, std::string_view body = {}, std::string_view contentType = {}) {
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                           MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  if (!contentType.empty()) MHD_add_response_header(response, "content-type", std::string(contentType).c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

Link* linkOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

// The Host names under which this server may be reached: loopback only, so a page of another
// site cannot reach it through a name that it points at 127.0.0.1.
bool hostAllowed(const Server& server, std::string_view host) {
  const std::string name = lowerCase(host);
  const std::string port = ":" + std::to_string(server.port);
  for (const std::string_view loopback : {"localhost", "127.0.0.1", "[::1]"}) {
    if (name == std::string(loopback) + port) return true;
    if (server.port == 80 && name == loopback) return true;  // the default port goes unwritten
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Refusals that the head alone decides; 0 when the request may go on.
int refusalOfHead(Server& server, MHD_Connection* connection, const Request& request, const char* version) {
  // libmicrohttpd ends the target where a NUL stands; one inside it would cut the URL short.
  if (request.targetStart && version && *version != '\0' && request.targetStart + request.target.size() + 1 != version) {
    return 400;
  }
  struct Hosts {
    int count = 0;
    std::string_view last;
  } hosts;
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* state, MHD_ValueKind, const char* key, std::size_t keyLength, const char* value, std::size_t valueLength) {
        auto* found = static_cast<Hosts*>(state);
        if (lowerCase(std::string_view(key, keyLength)) == "host") {
          ++found->count;
          found->last = value ? trimmed(std::string_view(value, valueLength)) : std::string_view();
        }
        return MHD_YES;
      },
      &hosts);
  if (hosts.count > 1) return 400;
  if (hosts.count == 0) {
    // HTTP/1.1 requires a Host; a browser always sends one.
    if (version && std::string_view(version) != MHD_HTTP_VERSION_1_0) return 400;
  } else if (!hostAllowed(server, hosts.last)) {
    return 421;
  }
  if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "content-length")) {
    const std::string_view text = length;
    std::uint64_t declared = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), declared);
    if (ec != std::errc() || end != text.data() + text.size() || declared > maxBodyBytes) return 413;
    if (server.memoryInUse + declared > memoryBudget) return 503;
  }
  return 0;
}

MHD_Result answerRefusal(Server& server, MHD_Connection* connection, int status) {
  if (status == 421) {
    const std::string text = "tolvara-serve answers only as http://127.0.0.1:" + std::to_string(server.port) +
                             "/ or http://localhost:" + std::to_string(server.port) + "/\n";
    return queue(connection, status, text, "text/plain");
  }
  return queue(connection, status);
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                     const char* upload, std::size_t* uploadSize, void** requestSlot) {
  Server& server = *static_cast<Server*>(cls);
  auto* request = static_cast<Request*>(*requestSlot);
  if (!request) {
    request = new Request{url ? url : "", nullptr, false, {}};
    *requestSlot = request;
  }
  if (!request->headRead) {
    request->headRead = true;
    if (const int status = refusalOfHead(server, connection, *request, version)) {
      return answerRefusal(server, connection, status);
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    // A body of unannounced length that grows too large: the connection is closed, as an
    // answer can no longer come before the rest of it.
    if (request->body.size() + *uploadSize > maxBodyBytes || server.memoryInUse + *uploadSize > memoryBudget) {
      return MHD_NO;
    }
    request->body.insert(request->body.end(), upload, upload + *uploadSize);
    server.memoryInUse += *uploadSize;
    *uploadSize = 0;
    return MHD_YES;
  }

  tolvara::HttpRequest assetRequest;
  assetRequest.url = request->target.starts_with('/') ? server.origin + request->target : request->target;
  assetRequest.method = method ? method : "";
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* headers, MHD_ValueKind, const char* key, std::size_t keyLength, const char* value, std::size_t valueLength) {
        static_cast<std::vector<tolvara::HttpHeader>*>(headers)->push_back(
            {lowerCase(std::string_view(key, keyLength)), std::string(value ? value : "", value ? valueLength : 0)});
        return MHD_YES;
      },
      &assetRequest.headers);
  assetRequest.body = std::move(request->body);
  server.memoryInUse -= assetRequest.body.size();
  request->body = {};

  // Checked as every engine gets it.
  tolvara::HttpResponse answer = tolvara::normalisedResponse(
      tolvara::serveAssetRequest(tolvara::pageBundle(), server.origin, assetRequest));
  assetRequest = {};
  if (server.memoryInUse + answer.body.size() > memoryBudget) return answerRefusal(server, connection, 503);

  auto* held = new HeldBody{&server, std::move(answer.body)};
  server.memoryInUse += held->bytes.size();
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      held->bytes.size(), held->bytes.data(),
      [](void* opaque) {
        auto* body = static_cast<HeldBody*>(opaque);
        body->server->memoryInUse -= body->bytes.size();
        delete body;
      },
      held);
  if (!response) {
    server.memoryInUse -= held->bytes.size();
    delete held;
    return MHD_NO;
  }
  for (const auto& h : answer.headers) {
    MHD_add_response_header(response, h.name.c_str(), h.value.c_str());
  }
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  if (Link* link = linkOf(connection)) link->answeringSince = Clock::now();
  return queued;
}

void* onRequestLine(void*, const char* uri, MHD_Connection*) {
  auto* request = new Request;
  if (uri) {
    request->target = uri;
    request->targetStart = uri;
  }
  return request;
}

void onRequestDone(void* cls, MHD_Connection* connection, void** requestSlot, MHD_RequestTerminationCode) {
  Server& server = *static_cast<Server*>(cls);
  if (auto* request = static_cast<Request*>(*requestSlot)) {
    server.memoryInUse -= request->body.size();
    delete request;
    *requestSlot = nullptr;
  }
  if (Link* link = linkOf(connection)) {
    link->answeringSince.reset();
    link->waitingSince = Clock::now();
  }
}

void onConnection(void* cls, MHD_Connection* connection, void** socketSlot, MHD_ConnectionNotificationCode code) {
  Server& server = *static_cast<Server*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto link = std::make_unique<Link>();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    link->fd = info ? info->connect_fd : -1;
    link->waitingSince = Clock::now();
    *socketSlot = link.get();
    server.links.push_back(std::move(link));
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    std::erase_if(server.links, [&](const auto& l) { return l.get() == *socketSlot; });
    *socketSlot = nullptr;
  }
}

// Closes the connections that ran past a deadline; returns the time until the next one is due.
Clock::duration enforceDeadlines(Server& server, Clock::time_point now) {
  Clock::duration next = requestDeadline;
  for (const auto& l : server.links) {
    if (l->closing) continue;
    const Clock::time_point due = l->answeringSince ? *l->answeringSince + sendDeadline
                                                    : l->waitingSince + requestDeadline;
    if (due <= now) {
      closeLink(*l);
    } else {
      next = std::min(next, due - now);
    }
  }
  return next;
}

// Makes room for one more connection: the one waiting longest goes. False when all are busy.
bool makeRoom(Server& server) {
  if (server.liveLinks() < maxConnections) return true;
  Link* victim = longestWaiting(server);
  if (!victim) return false;
  closeLink(*victim);
  return true;
}

// Accepts what is waiting; false when the listener should rest a moment (no descriptors or
// memory left even after making room), so that the loop never spins on it.
bool acceptWaiting(Server& server, int listener) {
  const auto acceptOne = [&](sockaddr_in& address, socklen_t& length) {
    length = sizeof address;
    return ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  };
  for (int i = 0; i < acceptsPerTurn; ++i) {
    sockaddr_in address{};
    socklen_t length = 0;
    int fd = acceptOne(address, length);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // Out of descriptors: the connection that has waited longest goes to free one.
      if (Link* victim = longestWaiting(server)) {
        closeLink(*victim);
        MHD_run(server.daemon);
        fd = acceptOne(address, length);
      }
    }
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // None could go: this client is answered through the descriptor kept in reserve.
      if (server.spareFd < 0) return false;
      ::close(server.spareFd);
      fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) refuseBusy(fd);
      server.spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0 || server.spareFd < 0) return false;
      continue;
    }
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return false;
    }
    if (!makeRoom(server)) {
      refuseBusy(fd);
      continue;
    }
    // What a client that stops reading can make the kernel hold for it.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    // On failure libmicrohttpd closes the socket itself.
    (void)MHD_add_connection(server.daemon, fd, reinterpret_cast<sockaddr*>(&address), length);
  }
  return true;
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

  // Termination signals arrive through a descriptor so the loop can end cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the server

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (signalFd < 0 || listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::fprintf(stderr, "tolvara-serve: cannot listen on 127.0.0.1:%u: %s\n", unsigned{port}, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  Server server;
  server.port = ntohs(address.sin_port);
  server.origin = "http://127.0.0.1:" + std::to_string(server.port);
  server.spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Room for the connections being closed while their successors are taken in.
  const unsigned daemonLimit = static_cast<unsigned>(maxConnections + acceptsPerTurn * 2);
  server.daemon = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_EPOLL | MHD_USE_SUPPRESS_DATE_NO_CLOCK, 0,
                                   nullptr, nullptr, &onRequest, &server, MHD_OPTION_CONNECTION_LIMIT, daemonLimit,
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, maxHeadBytes, MHD_OPTION_CONNECTION_TIMEOUT,
                                   idleTimeoutSeconds, MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, nullptr,
                                   MHD_OPTION_NOTIFY_COMPLETED, &onRequestDone, &server, MHD_OPTION_NOTIFY_CONNECTION,
                                   &onConnection, &server, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
  const MHD_DaemonInfo* epoll = server.daemon ? MHD_get_daemon_info(server.daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
  if (!epoll) {
    std::fprintf(stderr, "tolvara-serve: cannot start the HTTP server\n");
    return 1;
  }
  std::printf("%s/\n", server.origin.c_str());
  std::fflush(stdout);

  std::optional<Clock::time_point> listenerResting;
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::duration wait = enforceDeadlines(server, now);
    if (listenerResting) {
      if (now >= *listenerResting + acceptPause) listenerResting.reset();
      else wait = std::min(wait, *listenerResting + acceptPause - now);
    }
    MHD_UNSIGNED_LONG_LONG daemonWait = 0;
    if (MHD_get_timeout(server.daemon, &daemonWait) == MHD_YES) {
      wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(daemonWait));
    }
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();

    pollfd fds[3] = {{signalFd, POLLIN, 0},
                     {epoll->epoll_fd, POLLIN, 0},
                     {listener, listenerResting ? short{0} : short{POLLIN}, 0}};
    if (::poll(fds, 3, static_cast<int>(waitMs)) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    MHD_run(server.daemon);
    if ((fds[2].revents & POLLIN) != 0 && !acceptWaiting(server, listener)) {
      listenerResting = Clock::now();
    }
  }
  MHD_stop_daemon(server.daemon);
  ::close(listener);
  return 0;
}
