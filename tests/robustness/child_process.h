// A forked child for the faults that end or hang a process: the test survives them and gives up on a hang.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace vost::test {

struct ChildOutcome {
  bool finished = false;  // within the time given
  int status = 0;         // as waitpid gives it

  bool succeeded() const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::string what() const {
    if (!finished) return "the child hung";
    if (WIFSIGNALED(status)) return "the child was killed by signal " + std::to_string(WTERMSIG(status));
    return "the child exited with status " + std::to_string(WEXITSTATUS(status));
  }
};

// Runs body() in a forked child, whose exit status is its result; a child that has not ended within `limit` is
// killed. The child ends with _exit, so that it runs none of the parent's exit handlers.
template <class Body>
ChildOutcome run_in_child(Body&& body, std::chrono::milliseconds limit) {
  const pid_t child = fork();
  if (child == 0) std::_Exit(body());
  ChildOutcome outcome;
  if (child < 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!outcome.finished && std::chrono::steady_clock::now() < deadline) {
    outcome.finished = waitpid(child, &outcome.status, WNOHANG) == child;
    if (!outcome.finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!outcome.finished) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return outcome;
}

}  // namespace vost::test
