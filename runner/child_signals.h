#pragma once

// The part of the signal state (signals.cc) that the code that starts
// commands and waits for them (subprocess.cc) uses: POSIX only.

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include "runner/signals.h"

namespace runner {

namespace child_signals {

// The signal mask and whether SIGPIPE was ignored, as the program started.
const sigset_t& startup_mask();
bool pipe_ignored_at_start();

// SIGCHLD's handler, which wakes the waiter when a child ends.
void ensure_child_handler();

// Marks a command as running while it lives, unless a stop or an interrupt
// was recorded first: then begun() is false and nothing may start. Puts
// back the enclosing activity.
class running_mark {
 public:
  running_mark();
  ~running_mark();
  running_mark(const running_mark&) = delete;
  running_mark& operator=(const running_mark&) = delete;
  bool begun() const { return begun_; }

 private:
  bool begun_;
  activity outer_ = activity::idle;
};

// While it lives, SIGTSTP and SIGTTOU are ignored, so that the children
// start with them ignored.
class job_control_ignored {
 public:
  job_control_ignored();
  ~job_control_ignored();
  job_control_ignored(const job_control_ignored&) = delete;
  job_control_ignored& operator=(const job_control_ignored&) = delete;

 private:
  struct sigaction saved_[2];
};

// Passes on to `group` every signal that came since the last call (to no
// one when there is no group yet). True when one was.
bool pass_on_signals(pid_t group);
// Says that a stopped command's group had to be killed.
void note_group_killed();

// The one waiting thread: takes what the handlers wrote, before it looks
// at what they recorded and at its children, then waits until a handler
// writes again or `milliseconds` have passed (-1: no bound).
void drain_wakes();
void wait_for_wake(long milliseconds);

// The monotonic clock, for the waits' deadlines.
timespec monotonic_now();
long milliseconds_since(const timespec& start);

}  // namespace child_signals

}  // namespace runner
