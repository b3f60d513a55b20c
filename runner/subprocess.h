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

// Call once at program start: SIGCHLD caught (a parent may have left it
// ignored, and then no child's status can be collected), SIGPIPE
// ignored so that a closed standard output is an error the program reports
// instead of its silent end, and on Linux the program made the one that
// collects the orphans of its commands. Children get the signal mask and
// the ignored signals the program started with, and SIGTSTP and SIGTTOU
// ignored.
void prepare_child_signals();

// From now on SIGINT, SIGQUIT, SIGTERM and SIGHUP (those not ignored at
// start) are recorded, whenever they come and whichever thread the system
// gives them to, and passed on to the running command. No thread may block
// them. The program asks recorded_stop() and ends itself.
void catch_stop_signals();

// What the program did when a signal came, for its stop message.
enum class activity : int {
  idle,
  running,  // a command
  waiting_for_lock,
  reading_check_list,
};

// Marks what the calling code is doing while it lives; `where` tells it in
// a stop message ("while waiting for another run in 'DIR'").
struct activity_scope {
  activity_scope(activity what, std::string where);
  ~activity_scope();
  activity_scope(const activity_scope&) = delete;
  activity_scope& operator=(const activity_scope&) = delete;
};
// The text given for an activity.
const std::string& activity_where(activity what);

// The signal that ends the program: the first SIGTERM or SIGHUP, else the
// first SIGINT or SIGQUIT; signal 0 when none came.
struct stop_record {
  int signal = 0;
  bool interrupt = false;
  activity during = activity::idle;
};
stop_record recorded_stop();
inline bool stop_recorded() { return recorded_stop().signal != 0; }

// How long the processes of a command that a signal was passed on to have
// to end before they are killed with SIGKILL.
inline constexpr int stop_grace_seconds = 5;
// True once that has happened, for the stop message.
bool group_killed_after_stop();

// Sleeps `milliseconds`, or less when a stop or an interrupt comes first.
// False when one has been recorded.
bool pause_unless_stopped(long milliseconds);

// While it lives, a blocking open or read in the calling thread ends with
// EINTR at least every 200 ms, so that the caller can look for a recorded
// stop: the caught signals restart such calls.
struct wake_up_timer {
  wake_up_timer();
  ~wake_up_timer();
  wake_up_timer(const wake_up_timer&) = delete;
  wake_up_timer& operator=(const wake_up_timer&) = delete;
};

// The shell that runs every command: /bin/sh, which the programs always
// use. A test may name another that keeps its signal mask.
void set_shell_path(const char* path);

// Runs "sh -c LINE" with the caller's standard streams in a process group
// of its own, and returns its wait status as waitpid gave it. Caught signals
// are passed on to that group, and it then returns only once every process
// of the group has ended; a child stopped there for want of the terminal is
// ended. Starts nothing once a stop or an interrupt has been recorded
// (status_not_started). One thread at a time may wait here or in
// pause_unless_stopped.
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
