#pragma once

#include <string>

namespace runner {

// Wait statuses that are not a child's own.
inline constexpr int status_not_started = -1;    // no shell could be started
inline constexpr int status_not_collected = -2;  // its status was lost

// Call once at program start: SIGCHLD back to its default (a parent may have
// left it ignored, and then no child's status can be collected), SIGPIPE
// ignored so that a closed standard output is an error the program reports
// instead of its silent end, and the signal mask and ignored signals that
// children get, as system() would give them.
void prepare_child_signals();

// From now on SIGINT, SIGQUIT, SIGTERM and SIGHUP (those not ignored at
// start) are only recorded, whether a command runs or not; the program asks
// received_signals() and stops itself. Call after prepare_child_signals.
void catch_stop_signals();

// For a program with threads: blocks the signals the runner forwards in the
// calling thread, so that threads started afterwards leave them to the one
// that waits for a child. Call before starting the threads; unblock in the
// same thread after joining them, so that what came meanwhile is recorded.
void block_forwarded_signals();
void unblock_forwarded_signals();

// Runs "/bin/sh -c LINE" with the caller's standard streams and returns its
// wait status as waitpid gave it. Starts nothing when a stop or an interrupt
// was recorded already (status_not_started).
//
// Where standard input is not a terminal the child gets a process group of
// its own, and SIGINT, SIGQUIT, SIGTERM and SIGHUP sent to this program are
// passed on to that group; a child stopped there for want of the terminal
// is ended. On a terminal the child stays in the caller's group, so Ctrl-C
// reaches it directly; SIGTERM and SIGHUP are passed on to its shell.
int spawn_shell(const std::string& line);

struct pipeline_status {
  int left = status_not_started;
  int right = status_not_started;
};

// Runs "LEFT | RIGHT" as the shell would, each side through "/bin/sh -c",
// and gives both wait statuses.
pipeline_status spawn_pipeline(const std::string& left,
                               const std::string& right);

// The signals that ask the program to stop.
struct signal_record {
  int stop = 0;                     // SIGTERM or SIGHUP, the first one
  bool stop_while_running = false;  // it came while a command ran
  int interrupt = 0;  // SIGINT or SIGQUIT that came while no command ran

  // The signal that ends the program, a stop before an interrupt; 0 if none.
  int signal() const { return stop != 0 ? stop : interrupt; }
  // How the program's message names it.
  const char* verb() const { return stop != 0 ? "stopped" : "interrupted"; }
};

signal_record received_signals();

}  // namespace runner
