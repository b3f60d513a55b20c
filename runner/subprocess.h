#pragma once

#include <string>

namespace runner {

// Wait statuses that are not a child's own.
inline constexpr int status_not_started = -1;    // no shell could be started
inline constexpr int status_not_collected = -2;  // its status was lost

// Call once at program start: SIGCHLD back to its default (a parent may have
// left it ignored, and then no child's status can be collected), and the
// signal mask that children get.
void prepare_child_signals();

// For a program with threads: blocks the signals the runner forwards in the
// calling thread, so that threads started afterwards leave them to the one
// that waits for a child. Call before starting the threads.
void block_forwarded_signals();

// Runs "/bin/sh -c LINE" with default signal dispositions and the caller's
// standard streams, and returns its wait status as waitpid gave it.
//
// Where standard input is not a terminal the child gets a process group of
// its own, and SIGINT, SIGQUIT, SIGTERM and SIGHUP sent to this program are
// passed on to that group. On a terminal the child stays in the caller's
// group, so Ctrl-C reaches it directly; SIGTERM and SIGHUP are passed on to
// its shell.
int spawn_shell(const std::string& line);

struct pipeline_status {
  int left = status_not_started;
  int right = status_not_started;
};

// Runs "LEFT | RIGHT" as the shell would, each side through "/bin/sh -c",
// and gives both wait statuses.
pipeline_status spawn_pipeline(const std::string& left,
                               const std::string& right);

// SIGTERM or SIGHUP if one arrived while a child ran: the program must then
// run nothing more. 0 otherwise.
int stop_signal();

}  // namespace runner
