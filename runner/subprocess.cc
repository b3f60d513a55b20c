#include "runner/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace runner {

namespace {

constexpr int forwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Handlers only record; the waiting thread acts on what they recorded.
volatile sig_atomic_t received[4] = {0, 0, 0, 0};
volatile sig_atomic_t stopped_by = 0;

sigset_t child_mask;
bool child_mask_known = false;

void record_signal(int sig) {
  for (int i = 0; i < 4; ++i)
    if (forwarded[i] == sig) received[i] = 1;
}

void note_child(int) {}

sigset_t runner_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : forwarded) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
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
  std::vector<int> close_fds;
};

// Handlers and mask for the time children run; restored by the destructor.
struct signal_scope {
  sigset_t old_mask;
  struct sigaction old_actions[5];
  signal_scope() {
    const sigset_t set = runner_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = record_signal;
    for (int i = 0; i < 4; ++i)
      sigaction(forwarded[i], &action, &old_actions[i]);
    // A handler, not the default, so that waiting wakes when a child ends.
    action.sa_handler = note_child;
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, &old_actions[4]);
  }
  ~signal_scope() {
    // Signals still blocked are recorded on unblocking. A stop that came
    // after the last child ended still stops the program; an interrupt then
    // found no command to end and is dropped.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    for (int i = 0; i < 4; ++i) {
      if (received[i] && (forwarded[i] == SIGTERM || forwarded[i] == SIGHUP))
        stopped_by = forwarded[i];
      received[i] = 0;
    }
    for (int i = 0; i < 4; ++i)
      sigaction(forwarded[i], &old_actions[i], nullptr);
    sigaction(SIGCHLD, &old_actions[4], nullptr);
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
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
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
  for (int fd : spec.close_fds) posix_spawn_file_actions_addclose(&actions, fd);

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
  if (sig == SIGINT || sig == SIGQUIT) return;
  for (const child& c : children)
    if (c.running) kill(c.pid, sig);
}

void take_received(bool own_group, pid_t group,
                   const std::vector<child>& children) {
  for (int i = 0; i < 4; ++i) {
    if (!received[i]) continue;
    received[i] = 0;
    const int sig = forwarded[i];
    if (sig == SIGTERM || sig == SIGHUP) stopped_by = sig;
    pass_on(sig, own_group, group, children);
  }
}

// Starts the children in order, in one process group, then waits for all.
std::vector<child> run_children(const std::vector<spawn_spec>& specs) {
  std::vector<child> children(specs.size());
  signal_scope scope;
  // Children get the mask the program started with.
  sigset_t mask = scope.old_mask;
  if (child_mask_known) {
    mask = child_mask;
  } else {
    for (int sig : forwarded) sigdelset(&mask, sig);
    sigdelset(&mask, SIGCHLD);
  }
  const bool own_group = isatty(STDIN_FILENO) == 0;
  pid_t group = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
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
  for (;;) {
    take_received(own_group, group, children);
    bool any_running = false;
    for (child& c : children) {
      if (!c.running) continue;
      int status = 0;
      const pid_t done = waitpid(c.pid, &status, WNOHANG);
      if (done == c.pid) {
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
  pthread_sigmask(SIG_SETMASK, nullptr, &child_mask);
  child_mask_known = true;
}

void block_forwarded_signals() {
  const sigset_t set = runner_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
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

int stop_signal() { return stopped_by; }

}  // namespace runner
