#include "runner/subprocess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runner/child_signals.h"
#include "runner/pipe.h"

extern char** environ;

namespace runner {

namespace {

constexpr int spawn_failed_base = -1000;
// How long a command's group has to end after a signal was passed on to it,
// and how long it is then waited for after SIGKILL.
constexpr long grace_milliseconds = stop_grace_seconds * 1000L;
constexpr long after_kill_milliseconds = 1000;

const char* shell_path = "/bin/sh";

struct child {
  pid_t pid = -1;
  int status = status_not_started;
  bool running = false;
};

struct spawn_spec {
  const std::string* line;
  int stdin_fd = -1;   // dup'ed to 0 when set
  int stdout_fd = -1;  // dup'ed to 1 when set
};

int spawn_one(const spawn_spec& spec, pid_t group, child& c) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // Caught signals fall back to their default by themselves; ignored ones
  // stay ignored, as the caller left them, but for those the program itself
  // changed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  if (!child_signals::pipe_ignored_at_start()) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &child_signals::startup_mask());
  posix_spawnattr_setpgroup(&attr, group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);
  if (spec.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, spec.stdin_fd, STDIN_FILENO);
  if (spec.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, spec.stdout_fd, STDOUT_FILENO);

  char sh[] = "sh";  // as system() names it, so its messages read the same
  char dash_c[] = "-c";
  std::string line = *spec.line;
  char* argv[] = {sh, dash_c, line.data(), nullptr};
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, shell_path, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return error;
  c.pid = pid;
  c.running = true;
  return 0;
}

// Collects the children that have ended; true while one still runs.
bool collect_children(std::vector<child>& children, pid_t group) {
  bool any_running = false;
  for (child& c : children) {
    if (!c.running) continue;
    int status = 0;
    const pid_t done = waitpid(c.pid, &status, WNOHANG | WUNTRACED);
    if (done == c.pid && WIFSTOPPED(status)) {
      // In a group of its own a child that reads or sets up the terminal
      // is stopped, and would wait for ever.
      kill(-group, SIGTERM);
      kill(-group, SIGCONT);
      any_running = true;
    } else if (done == c.pid) {
      c.status = status;
      c.running = false;
    } else if (done < 0 && errno != EINTR) {
      c.status = status_not_collected;
      c.running = false;
    } else {
      any_running = true;
    }
  }
  return any_running;
}

// Whether any process of the group is left, a zombie included. The ones
// that are the program's own (orphans it reaps, see prepare_child_signals)
// are collected first.
bool group_left(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return kill(-group, 0) == 0 || errno == EPERM;
}

// Starts the children in order, in one process group of their own, then
// waits for all of them; once a signal has been passed on to the group, for
// every process of it, with SIGKILL after the grace time.
std::vector<child> run_children(const std::vector<spawn_spec>& specs) {
  std::vector<child> children(specs.size());
  child_signals::ensure_child_handler();

  pid_t group = 0;
  const child_signals::running_mark running;
  if (running.begun()) {
    const child_signals::job_control_ignored job_control;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const int error = spawn_one(specs[i], group, children[i]);
      if (error != 0) {
        children[i].status = spawn_failed_status(error);
        break;
      }
      // The child joins the group itself before it runs anything; the
      // parent does too, so that the group exists when the next child asks
      // to join it even where spawning does not wait for the child (as
      // under qemu-user). A child that has run already answers EACCES.
      if (group == 0) group = children[i].pid;
      setpgid(children[i].pid, group);
    }
  }
  for (const spawn_spec& spec : specs) {
    if (spec.stdin_fd >= 0) close(spec.stdin_fd);
    if (spec.stdout_fd >= 0) close(spec.stdout_fd);
  }

  bool passed = false;
  bool killed = false;
  timespec passed_at{};
  for (;;) {
    // Drained before the checks, so that what comes after them wakes the
    // wait below at once.
    child_signals::drain_wakes();
    if (child_signals::pass_on_signals(group) && !passed) {
      passed = true;
      passed_at = child_signals::monotonic_now();
    }
    const bool any_running = collect_children(children, group);
    // A shell that dies on the signal leaves the command's other processes
    // running: the stop is over when all of them are.
    if (!any_running && (!passed || !group_left(group))) break;
    long timeout = -1;  // a signal or a child's end wakes it
    if (passed) {
      const long since = child_signals::milliseconds_since(passed_at);
      if (!killed && since >= grace_milliseconds) {
        kill(-group, SIGKILL);
        killed = true;
        child_signals::note_group_killed();
      }
      // What is left may be no child of the program's, whose end it is not
      // told of; and one that even SIGKILL leaves is not waited for long.
      if (!any_running && since >= grace_milliseconds + after_kill_milliseconds)
        break;
      timeout = any_running && !killed ? grace_milliseconds - since : 20;
    }
    child_signals::wait_for_wake(timeout);
  }
  return children;
}

}  // namespace

int spawn_failed_status(int error) { return spawn_failed_base - error; }

int spawn_error_of(int wait_status) {
  return wait_status <= spawn_failed_base ? spawn_failed_base - wait_status : 0;
}

void set_shell_path(const char* path) { shell_path = path; }

int spawn_shell(const std::string& line) {
  std::vector<spawn_spec> specs(1);
  specs[0].line = &line;
  return run_children(specs)[0].status;
}

pipeline_status spawn_pipeline(const std::string& left,
                               const std::string& right) {
  int fds[2];
  if (pipe_above_standard_streams(fds) != 0) return {};
  std::vector<spawn_spec> specs(2);
  specs[0].line = &left;
  specs[0].stdout_fd = fds[1];
  specs[1].line = &right;
  specs[1].stdin_fd = fds[0];
  const std::vector<child> children = run_children(specs);
  return {children[0].status, children[1].status};
}

}  // namespace runner
