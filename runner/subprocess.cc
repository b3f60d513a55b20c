#include "runner/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace runner {

namespace {

constexpr int forwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int forwarded_count = 4;

bool is_stop(int sig) { return sig == SIGTERM || sig == SIGHUP; }

// Handlers only record; the thread that runs commands acts on it.
volatile sig_atomic_t received[forwarded_count] = {0, 0, 0, 0};

// What the program made of the records. Written by the thread that runs
// commands, read by it or by main after joining it.
std::atomic<int> stopped_by{0};
std::atomic<bool> stopped_while_running{false};
std::atomic<int> interrupted_by{0};

// How the program was started, for its children.
struct startup_signals {
  bool known = false;
  sigset_t mask;
  bool ignored[forwarded_count] = {false, false, false, false};
  bool pipe_ignored = false;
  bool catching = false;  // the recording handlers stay for the whole run
};
startup_signals startup;

void record_signal(int sig) {
  for (int i = 0; i < forwarded_count; ++i)
    if (forwarded[i] == sig) received[i] = 1;
}

void note_child(int) {}

bool ignored_at_start(int sig) {
  struct sigaction action {};
  return sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

sigset_t runner_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : forwarded) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
}

// Takes what came while no command ran.
void collect_between_commands() {
  for (int i = 0; i < forwarded_count; ++i) {
    if (!received[i]) continue;
    received[i] = 0;
    const int sig = forwarded[i];
    if (is_stop(sig)) {
      int none = 0;
      if (stopped_by.compare_exchange_strong(none, sig))
        stopped_while_running = false;
    } else {
      int none = 0;
      interrupted_by.compare_exchange_strong(none, sig);
    }
  }
}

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

struct sigaction recording_action() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = record_signal;
  return action;
}

// Handlers and mask for the time children run; restored by the destructor.
struct signal_scope {
  sigset_t old_mask;
  struct sigaction old_actions[forwarded_count + 1];
  bool installed[forwarded_count] = {false, false, false, false};
  signal_scope() {
    const sigset_t set = runner_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask);
    if (!startup.catching) {
      const struct sigaction action = recording_action();
      for (int i = 0; i < forwarded_count; ++i) {
        if (startup.ignored[i]) continue;
        installed[i] = sigaction(forwarded[i], &action, &old_actions[i]) == 0;
      }
    }
    // A handler, not the default, so that waiting wakes when a child ends.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = note_child;
    sigaction(SIGCHLD, &action, &old_actions[forwarded_count]);
  }
  ~signal_scope() {
    // Signals still blocked are recorded on unblocking.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    for (int i = 0; i < forwarded_count; ++i)
      if (installed[i]) sigaction(forwarded[i], &old_actions[i], nullptr);
    sigaction(SIGCHLD, &old_actions[forwarded_count], nullptr);
    collect_between_commands();
  }
  signal_scope(const signal_scope&) = delete;
  signal_scope& operator=(const signal_scope&) = delete;
};

bool spawn_one(const spawn_spec& spec, bool own_group, pid_t group,
               const sigset_t& mask, child& c) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // Caught signals fall back to their default by themselves; ignored ones
  // stay ignored, as system() leaves them, but for those the program itself
  // changed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  if (!startup.pipe_ignored) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, group);
  }
  posix_spawnattr_setflags(&attr, flags);
  if (spec.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, spec.stdin_fd, STDIN_FILENO);
  if (spec.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, spec.stdout_fd, STDOUT_FILENO);

  char sh_path[] = "/bin/sh";
  char sh[] = "sh";  // as system() names it, so its messages read the same
  char dash_c[] = "-c";
  std::string line = *spec.line;
  char* argv[] = {sh, dash_c, line.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, sh_path, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return false;
  c.pid = pid;
  c.running = true;
  return true;
}

void pass_on(int sig, bool own_group, pid_t group,
             const std::vector<child>& children) {
  if (own_group) {
    if (group > 0) kill(-group, sig);
    return;
  }
  // Ctrl-C and Ctrl-\ reached the children's group from the terminal.
  if (!is_stop(sig)) return;
  for (const child& c : children)
    if (c.running) kill(c.pid, sig);
}

// Passes on what came while children run. An interrupt is left to the
// children: their status tells whether it ended them.
void take_received(bool own_group, pid_t group,
                   const std::vector<child>& children) {
  for (int i = 0; i < forwarded_count; ++i) {
    if (!received[i]) continue;
    received[i] = 0;
    const int sig = forwarded[i];
    int none = 0;
    if (is_stop(sig) && stopped_by.compare_exchange_strong(none, sig))
      stopped_while_running = true;
    pass_on(sig, own_group, group, children);
  }
}

// Starts the children in order, in one process group, then waits for all.
std::vector<child> run_children(const std::vector<spawn_spec>& specs) {
  std::vector<child> children(specs.size());
  signal_scope scope;
  collect_between_commands();
  const bool refused = stopped_by != 0 || interrupted_by != 0;
  // Children get the mask the program started with.
  sigset_t mask = scope.old_mask;
  if (startup.known) {
    mask = startup.mask;
  } else {
    for (int sig : forwarded) sigdelset(&mask, sig);
    sigdelset(&mask, SIGCHLD);
  }
  const bool own_group = isatty(STDIN_FILENO) == 0;
  pid_t group = 0;
  for (std::size_t i = 0; i < specs.size() && !refused; ++i) {
    if (!spawn_one(specs[i], own_group, group, mask, children[i])) break;
    if (group == 0) group = children[i].pid;
  }
  for (const spawn_spec& spec : specs) {
    if (spec.stdin_fd >= 0) close(spec.stdin_fd);
    if (spec.stdout_fd >= 0) close(spec.stdout_fd);
  }

  sigset_t wait_mask = scope.old_mask;
  for (int sig : forwarded) sigdelset(&wait_mask, sig);
  sigdelset(&wait_mask, SIGCHLD);
  // In a group of its own a child that reads or sets up the terminal is
  // stopped, and would wait for ever.
  const int options = own_group ? WNOHANG | WUNTRACED : WNOHANG;
  for (;;) {
    take_received(own_group, group, children);
    bool any_running = false;
    for (child& c : children) {
      if (!c.running) continue;
      int status = 0;
      const pid_t done = waitpid(c.pid, &status, options);
      if (done == c.pid && WIFSTOPPED(status)) {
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
    if (!any_running) break;
    // Blocked signals are pending, so one that came since the checks above
    // ends this wait at once.
    sigsuspend(&wait_mask);
  }
  return children;
}

int pipe_with_cloexec(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

}  // namespace

void prepare_child_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  startup.pipe_ignored = ignored_at_start(SIGPIPE);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  for (int i = 0; i < forwarded_count; ++i)
    startup.ignored[i] = ignored_at_start(forwarded[i]);
  pthread_sigmask(SIG_SETMASK, nullptr, &startup.mask);
  startup.known = true;
}

void catch_stop_signals() {
  const struct sigaction action = recording_action();
  for (int i = 0; i < forwarded_count; ++i)
    if (!startup.ignored[i]) sigaction(forwarded[i], &action, nullptr);
  startup.catching = true;
}

void block_forwarded_signals() {
  const sigset_t set = runner_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_forwarded_signals() {
  const sigset_t set = runner_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int spawn_shell(const std::string& line) {
  std::vector<spawn_spec> specs(1);
  specs[0].line = &line;
  return run_children(specs)[0].status;
}

pipeline_status spawn_pipeline(const std::string& left,
                               const std::string& right) {
  int fds[2];
  if (pipe_with_cloexec(fds) != 0) return {};
  std::vector<spawn_spec> specs(2);
  specs[0].line = &left;
  specs[0].stdout_fd = fds[1];
  specs[1].line = &right;
  specs[1].stdin_fd = fds[0];
  const std::vector<child> children = run_children(specs);
  return {children[0].status, children[1].status};
}

signal_record received_signals() {
  collect_between_commands();
  return {stopped_by, stopped_while_running, interrupted_by};
}

}  // namespace runner
