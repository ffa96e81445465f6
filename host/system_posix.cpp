// The system calls of host/system.hpp and host/launch.hpp on Linux.
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/launch.hpp"
#include "host/system.hpp"

namespace tolvara::host {
namespace {

// Lives on the stack of runOnThreadWithStack, which stays put until the thread has been joined.
struct ThreadWork {
  const char* name;
  std::function<void()> work;
};

void* threadMain(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  // Linux accepts at most 15 characters here; a longer name is refused and the work runs anyway,
  // as the result is ignored.
  pthread_setname_np(pthread_self(), job->name);
  job->work();
  return nullptr;
}

}  // namespace

Result<void> fillRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // The system may hand over fewer bytes than asked, so each pass continues behind those already
    // filled. An empty span makes no call.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<void> setEnvironmentPath(const char* name, const std::filesystem::path& value) {
  // The 1 replaces a value that is already set.
  if (setenv(name, value.c_str(), 1) != 0) return fail(std::strerror(errno));
  return {};
}

Result<void> runOnThreadWithStack(std::size_t stackBytes, const char* name, std::function<void()> work) {
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0) return fail(std::strerror(error));
  if (const int error = pthread_attr_setstacksize(&attr, stackBytes); error != 0) {
    pthread_attr_destroy(&attr);
    return fail(std::strerror(error));
  }
  ThreadWork job{name, std::move(work)};
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, threadMain, &job);
  // The attributes matter only while the thread is created, so they go before the join, on success
  // and failure alike.
  pthread_attr_destroy(&attr);
  // The pthread calls return their error code instead of setting errno.
  if (error != 0) return fail(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

std::optional<std::filesystem::path> currentExecutableDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tolvara::host
