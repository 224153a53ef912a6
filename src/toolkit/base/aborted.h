// What the toolkit's aborts throw in place of ending the process, while a ReturningStops lives on the thread.
#pragma once

namespace vost::toolkit {

// A broken precondition, or a step that cannot go on. Its message is in the log.
struct Aborted {
  // Whether the step was the making of a preconditioner, such as the ordering of a graph that the ordering refuses,
  // rather than a broken precondition.
  bool in_setup = false;
};

// As abort_with_error, for a step of a set-up that cannot go on: within the iterative mode, that set-up fails.
[[noreturn]] void abort_setup(const char* message);

}  // namespace vost::toolkit
