// The development server as a child process, and a small HTTP client for talking to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tolvara::test {

using Clock = std::chrono::steady_clock;

// The development server as a child process, with its standard output on a pipe.
class DevServer {
public:
  // `descriptorLimit`, when set, caps the child's open descriptors (RLIMIT_NOFILE).
  explicit DevServer(std::vector<std::string> args, std::optional<rlim_t> descriptorLimit = std::nullopt) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      // Only the three standard descriptors go along.
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (descriptorLimit) {
        const rlimit limit{*descriptorLimit, *descriptorLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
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

  [[nodiscard]] pid_t pid() const { return pid_; }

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

  // The port of the address printed on the first line; 0 when the line is not an address.
  std::uint16_t port() {
    const std::string address = firstLine();
    const std::string prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix) || !address.ends_with("/")) return 0;
    return static_cast<std::uint16_t>(std::atoi(address.c_str() + prefix.size()));
  }

  // True while the child has not ended.
  [[nodiscard]] bool running() {
    if (waited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      waited_ = true;
      return false;
    }
    return true;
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

// A field of /proc/PID/status as a number ("Threads", "VmHWM" in kB); -1 when absent.
inline long procStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Open descriptors of a process.
inline long openDescriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

// A connected loopback socket, or -1. A small `receiveBuffer` makes a client that does not read
// stall the sender quickly.
inline int connectTo(std::uint16_t port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes (or resets) the connection or `deadline` passes; the bytes read.
inline std::string readToEnd(int fd, Clock::time_point deadline, bool* closed = nullptr) {
  std::string raw;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (closed) *closed = false;
      return raw;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return raw;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
}

struct HttpAnswer {
  std::string statusLine;
  std::vector<std::string> headerLines;
  std::string body;
};

inline HttpAnswer parseAnswer(const std::string& raw) {
  HttpAnswer answer;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return answer;
  const std::string head = raw.substr(0, headEnd);
  answer.body = raw.substr(headEnd + 4);
  std::size_t start = 0;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    (answer.statusLine.empty() ? answer.statusLine : answer.headerLines.emplace_back()) = head.substr(start, end - start);
  }
  (answer.statusLine.empty() ? answer.statusLine : answer.headerLines.emplace_back()) = head.substr(start);
  return answer;
}

// One request on a fresh connection that the server closes after answering; past `patience`
// the answer counts as never given.
inline HttpAnswer fetch(std::uint16_t port, const std::string& request,
                        Clock::duration patience = std::chrono::seconds(60)) {
  const int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, request);
  const std::string raw = readToEnd(fd, Clock::now() + patience);
  ::close(fd);
  return parseAnswer(raw);
}

}  // namespace tolvara::test
