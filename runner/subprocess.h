#pragma once

#include <string>

namespace runner {

// Wait statuses that are not a child's own.
inline constexpr int status_not_started = -1;    // refused: a stop came first
inline constexpr int status_not_collected = -2;  // its status was lost
// No shell could be started, for the reason `error`.
int spawn_failed_status(int error);
// The reason in such a status; 0 in any other.
int spawn_error_of(int wait_status);

// The shell that runs every command: /bin/sh, which the programs always
// use. A test may name another that keeps its signal mask.
void set_shell_path(const char* path);

// Runs "sh -c LINE" with the caller's standard streams in a process group
// of its own, and returns its wait status as waitpid gave it. Caught signals
// are passed on to that group, and it then returns only once every process
// of the group has ended; a child stopped there for want of the terminal is
// ended. Starts nothing once a stop or an interrupt has been recorded
// (status_not_started). One thread at a time may wait here or in
// pause_unless_stopped (signals.h), and the program must have called
// prepare_child_signals first.
int spawn_shell(const std::string& line);

struct pipeline_status {
  int left = status_not_started;
  int right = status_not_started;
};

// Runs "LEFT | RIGHT" as the shell would, each side through "sh -c", in one
// process group, and gives both wait statuses.
pipeline_status spawn_pipeline(const std::string& left,
                               const std::string& right);

}  // namespace runner
