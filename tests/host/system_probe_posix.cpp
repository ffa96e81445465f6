/*
 * Answers the tests' questions about threads and environment through pthread and C library calls,
 * using Linux thread ids.
 */
#include "system_probe.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvara::testing {

const char* const executableSuffix = "";

ThreadFacts currentThreadFacts() {
  ThreadFacts facts;
  pthread_attr_t attr;
  // If this fails, stackReserve stays 0 and there is no attr to destroy.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &facts.stackReserve);
    pthread_attr_destroy(&attr);
  }
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  facts.name = name;
  // On Linux the first thread's id equals the process id.
  facts.mainThread = gettid() == getpid();
  return facts;
}

void setEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unsetEnvironment(const char* name) { ::unsetenv(name); }

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  // Unset gives nullopt; set but empty gives "".
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tolvara::testing
