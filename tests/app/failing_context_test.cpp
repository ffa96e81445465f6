// Runs the program built with a failing context and checks how the process ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/launch.hpp"

extern char** environ;

namespace {

struct Outcome {
  // Stays -1 when the program could not be started, and is set to -1 when a signal ended it.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Takes over the descriptor: reads to the end of the stream or an error, then closes it.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

Outcome runProgram(std::vector<std::string> args) {
  int outPipe[2];
  int errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn. Both
  // this list and the environment end with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // No display at all: the failure must come before any window is thought of.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before draining; while one is open, read would wait for
  // more data instead of reporting the end.
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return outcome;
  }
  outcome.out = drain(outPipe[0]);
  outcome.err = drain(errPipe[0]);
  int status = 0;
  // Collects the child's status, which the exit code is taken from.
  waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The context thread's reason first, then the main thread's fixed line.
TEST(FailingContext, EndsTheProgramWithCode101TheReasonAndTheFixedLine) {
  // The second run adds arguments, which must not change the result.
  for (const auto& args : {std::vector<std::string>{TOLVARA_FAILING_PROGRAM},
                           std::vector<std::string>{TOLVARA_FAILING_PROGRAM, "--any", "argument"}}) {
    const Outcome outcome = runProgram(args);
    EXPECT_EQ(outcome.exitCode, 101);
    // The middle line joins the failing context's "product version: " with the parser's reason for
    // "0.1". Comparing the whole text means that nothing else may appear on the error stream.
    EXPECT_EQ(outcome.err, std::string(tolvara::host::contextErrorPrefix) +
                               "product version: version must have the form major.minor.patch: 0.1\n" +
                               tolvara::host::contextFailureLine + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
