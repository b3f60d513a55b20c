#include "runner/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace runner {

namespace {

constexpr int caught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int caught_count = 4;
constexpr int spawn_failed_base = -1000;

bool is_stop(int sig) { return sig == SIGTERM || sig == SIGHUP; }

static_assert(std::atomic<int>::is_always_lock_free,
              "handlers need lock-free atomics");

// What the handlers record. The first stop and the first interrupt each
// hold the signal and, above it, what the program was doing then, in one
// value, so that a reader never sees one without the other.
std::atomic<int> current_activity{static_cast<int>(activity::idle)};
std::atomic<int> first_stop{0};
std::atomic<int> first_interrupt{0};
// Set for each signal that came, until it is passed on to a command.
std::atomic<int> to_pass_on[caught_count];

std::string where_text[4];

const char* shell_path = "/bin/sh";

// How the program was started, for its children.
struct startup_signals {
  sigset_t mask;
  bool ignored[caught_count] = {false, false, false, false};
  bool pipe_ignored = false;
};

bool ignored_now(int sig) {
  struct sigaction action {};
  return sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Taken the first time it is asked for, before the program changes any of it.
const startup_signals& startup() {
  static const startup_signals taken = [] {
    startup_signals s;
    pthread_sigmask(SIG_SETMASK, nullptr, &s.mask);
    for (int i = 0; i < caught_count; ++i)
      s.ignored[i] = ignored_now(caught[i]);
    s.pipe_ignored = ignored_now(SIGPIPE);
    return s;
  }();
  return taken;
}

void record_signal(int sig) {
  const int saved_errno = errno;
  for (int i = 0; i < caught_count; ++i)
    if (caught[i] == sig) to_pass_on[i].store(1);
  const int value = sig | (current_activity.load() << 8);
  int none = 0;
  (is_stop(sig) ? first_stop : first_interrupt)
      .compare_exchange_strong(none, value);
  errno = saved_errno;
}

// Only wakes a wait for a child.
void note_child(int) {}

void wake_up(int) {}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : caught) sigaddset(&set, sig);
  return set;
}

// What the thread that waits for a child takes: the caught signals, and
// SIGCHLD to wake it.
sigset_t waited_signals() {
  sigset_t set = stop_signals();
  sigaddset(&set, SIGCHLD);
  return set;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// A handler, not the default, so that waiting wakes when a child ends.
void ensure_child_handler() {
  static const bool installed = [] {
    install(SIGCHLD, note_child, SA_RESTART);
    return true;
  }();
  (void)installed;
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

int spawn_one(const spawn_spec& spec, pid_t group, child& c) {
  const startup_signals& start = startup();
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
  if (!start.pipe_ignored) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &start.mask);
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

// Passes on to the children's group every signal that came since the last
// call.
void pass_on_signals(pid_t group) {
  for (int i = 0; i < caught_count; ++i)
    if (to_pass_on[i].exchange(0) != 0 && group > 0) kill(-group, caught[i]);
}

// Starts the children in order, in one process group of their own, then
// waits for all of them.
std::vector<child> run_children(const std::vector<spawn_spec>& specs) {
  std::vector<child> children(specs.size());
  startup();  // before this blocks anything
  ensure_child_handler();
  const sigset_t block = waited_signals();
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // None that came before a command may be taken for one that came while
  // it ran.
  record_pending_signals();

  pid_t group = 0;
  if (!stop_recorded()) {
    for (int i = 0; i < caught_count; ++i) to_pass_on[i].store(0);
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

  sigset_t wait_mask = old_mask;
  for (int sig : caught) sigdelset(&wait_mask, sig);
  sigdelset(&wait_mask, SIGCHLD);
  current_activity.store(static_cast<int>(activity::running));
  for (;;) {
    pass_on_signals(group);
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
    if (!any_running) break;
    // Blocked signals stay pending, so one that came since the checks above
    // ends this wait at once.
    sigsuspend(&wait_mask);
  }
  current_activity.store(static_cast<int>(activity::idle));
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return children;
}

int pipe_with_cloexec(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

timespec monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

long milliseconds_since(const timespec& start) {
  const timespec now = monotonic_now();
  return (now.tv_sec - start.tv_sec) * 1000 +
         (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

int spawn_failed_status(int error) { return spawn_failed_base - error; }

int spawn_error_of(int wait_status) {
  return wait_status <= spawn_failed_base ? spawn_failed_base - wait_status : 0;
}

void prepare_child_signals() {
  startup();
  ensure_child_handler();
  install(SIGPIPE, SIG_IGN, 0);
}

void catch_stop_signals() {
  const startup_signals& start = startup();
  // Restarted, so that no ordinary read or write fails for a signal; the
  // waits that must end on one unblock it themselves.
  sigset_t taken;
  sigemptyset(&taken);
  for (int i = 0; i < caught_count; ++i) {
    if (start.ignored[i]) continue;
    install(caught[i], record_signal, SA_RESTART);
    sigaddset(&taken, caught[i]);
  }
  // A caller may have left them blocked; they must still reach the program
  // at any moment. Children get the mask it started with all the same.
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

void record_pending_signals() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool any = false;
  for (int sig : caught) any = any || sigismember(&pending, sig) == 1;
  if (!any) return;
  sigset_t mask;
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, &mask);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

activity_scope::activity_scope(activity what, std::string where) {
  where_text[static_cast<int>(what)] = std::move(where);
  current_activity.store(static_cast<int>(what));
}

activity_scope::~activity_scope() {
  current_activity.store(static_cast<int>(activity::idle));
}

const std::string& activity_where(activity what) {
  return where_text[static_cast<int>(what)];
}

stop_record recorded_stop() {
  int value = first_stop.load();
  bool interrupt = false;
  if (value == 0) {
    value = first_interrupt.load();
    interrupt = true;
  }
  if (value == 0) return {};
  return {value & 0xff, interrupt, static_cast<activity>(value >> 8)};
}

void block_stop_signals() {
  const sigset_t set = waited_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
  const sigset_t set = waited_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool pause_unless_stopped(long milliseconds) {
  const sigset_t set = stop_signals();
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &set, &old_mask);
  sigset_t wait_mask = old_mask;
  for (int sig : caught) sigdelset(&wait_mask, sig);
  const timespec start = monotonic_now();
  for (;;) {
    if (stop_recorded()) break;
    const long left = milliseconds - milliseconds_since(start);
    if (left <= 0) break;
    // Short slices, so that even a pselect that is not atomic, as on some
    // systems, sees a signal soon.
    const long slice = left < 200 ? left : 200;
    timespec interval{};
    interval.tv_sec = 0;
    interval.tv_nsec = slice * 1000000;
    pselect(0, nullptr, nullptr, nullptr, &interval, &wait_mask);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return !stop_recorded();
}

namespace {

struct sigaction saved_alarm_action;
sigset_t saved_alarm_mask;

}  // namespace

wake_up_timer::wake_up_timer() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = wake_up;
  action.sa_flags = 0;  // not restarted: the point is to end the call
  sigaction(SIGALRM, &action, &saved_alarm_action);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, &saved_alarm_mask);
  itimerval every{};
  every.it_interval.tv_usec = 200000;
  every.it_value.tv_usec = 200000;
  setitimer(ITIMER_REAL, &every, nullptr);
}

wake_up_timer::~wake_up_timer() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_alarm_mask, nullptr);
  sigaction(SIGALRM, &saved_alarm_action, nullptr);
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
  if (pipe_with_cloexec(fds) != 0) return {};
  std::vector<spawn_spec> specs(2);
  specs[0].line = &left;
  specs[0].stdout_fd = fds[1];
  specs[1].line = &right;
  specs[1].stdin_fd = fds[0];
  const std::vector<child> children = run_children(specs);
  return {children[0].status, children[1].status};
}

}  // namespace runner
