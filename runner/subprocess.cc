#include "runner/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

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
// How long a command's group has to end after a signal was passed on to it,
// and how long it is then waited for after SIGKILL.
constexpr long grace_milliseconds = stop_grace_seconds * 1000L;
constexpr long after_kill_milliseconds = 1000;

bool is_stop(int sig) { return sig == SIGTERM || sig == SIGHUP; }

static_assert(std::atomic<unsigned>::is_always_lock_free,
              "handlers need lock-free atomics");
static_assert(SIGINT < 32 && SIGQUIT < 32 && SIGTERM < 32 && SIGHUP < 32,
              "a recorded signal takes five bits");

// What the handlers record and what the program is doing, in one word, so
// that a command starts only when no signal came first and each signal is
// recorded with what was under way when it came, whichever thread takes it.
// Bits 0-7 hold the first stop (its signal, and its activity from bit 5),
// bits 8-15 the first interrupt, the bits above the current activity.
std::atomic<unsigned> signal_state{0};
constexpr int stop_shift = 0;
constexpr int interrupt_shift = 8;
constexpr int activity_shift = 16;
// Set for each signal that came, until it is passed on to a command.
std::atomic<int> to_pass_on[caught_count];
// The group of the last stopped command was killed with SIGKILL.
std::atomic<bool> group_killed{false};

// Every handler writes a byte here, so that the one thread that waits sees
// each signal and each child's end, whichever thread the system gave the
// signal to.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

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

// Above the standard streams, so that one the caller left closed stays
// closed instead of turning into the pipe.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void ensure_wake_pipe() {
  static const bool made = [] {
    int fds[2];
    if (pipe(fds) != 0) return false;
    for (int& fd : fds) {
      fd = above_standard_streams(fd);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    wake_read.store(fds[0]);
    wake_write.store(fds[1]);
    return true;
  }();
  (void)made;
}

void wake_waiter() {
  const int fd = wake_write.load();
  // A full pipe already wakes the waiter.
  if (fd >= 0 && write(fd, "", 1) < 0) return;
}

// Takes what the handlers wrote, before the waiter looks at what they
// recorded.
void drain_wake_pipe() {
  const int fd = wake_read.load();
  char buffer[64];
  while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Waits until a handler has written since the last drain, or `milliseconds`
// have passed (-1: no bound).
void wait_for_wake(long milliseconds) {
  pollfd fd = {wake_read.load(), POLLIN, 0};
  // Without the pipe (no descriptor was left for it), by looking again.
  if (fd.fd < 0 && (milliseconds < 0 || milliseconds > 50)) milliseconds = 50;
  poll(&fd, 1, static_cast<int>(milliseconds));
}

void record_signal(int sig) {
  const int saved_errno = errno;
  for (int i = 0; i < caught_count; ++i)
    if (caught[i] == sig) to_pass_on[i].store(1);
  const int shift = is_stop(sig) ? stop_shift : interrupt_shift;
  unsigned state = signal_state.load();
  while (((state >> shift) & 0xffu) == 0) {
    const unsigned record =
        static_cast<unsigned>(sig) | (state >> activity_shift) << 5;
    if (signal_state.compare_exchange_weak(state, state | record << shift))
      break;
  }
  wake_waiter();
  errno = saved_errno;
}

void set_activity(activity what) {
  unsigned state = signal_state.load();
  const unsigned records = (1u << activity_shift) - 1;
  while (!signal_state.compare_exchange_weak(
      state, (state & records) | static_cast<unsigned>(what)
                                     << activity_shift)) {
  }
}

// Marks a command as running, unless a stop or an interrupt has been
// recorded: then nothing may start.
bool begin_running() {
  unsigned state = signal_state.load();
  const unsigned records = (1u << activity_shift) - 1;
  while ((state & records) == 0) {
    const unsigned running = static_cast<unsigned>(activity::running)
                             << activity_shift;
    if (signal_state.compare_exchange_weak(state, running)) return true;
  }
  return false;
}

void note_child(int) { wake_waiter(); }

void wake_up(int) {}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// A handler, not the default, so that the wait wakes when a child ends (a
// SIGCHLD at its default may be dropped as it is sent).
void ensure_child_handler() {
  static const bool installed = [] {
    ensure_wake_pipe();
    install(SIGCHLD, note_child, SA_RESTART);
    return true;
  }();
  (void)installed;
}

// While it lives, SIGTSTP and SIGTTOU are ignored, so that the children
// start with them ignored. A child stopped by Ctrl-Z while it still shares
// the program's group would leave it for the group of its own, where no
// SIGCONT from the terminal's `fg` reaches it, and the spawn would wait for
// it for ever; in a group of its own a command never needs these stops.
struct job_control_ignored {
  struct sigaction saved[2];
  static constexpr int signals[2] = {SIGTSTP, SIGTTOU};
  job_control_ignored() {
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 2; ++i) sigaction(signals[i], &ignore, &saved[i]);
  }
  ~job_control_ignored() {
    for (int i = 0; i < 2; ++i) sigaction(signals[i], &saved[i], nullptr);
  }
  job_control_ignored(const job_control_ignored&) = delete;
  job_control_ignored& operator=(const job_control_ignored&) = delete;
};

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

// Passes on to the children's group every signal that came since the last
// call. True when one was.
bool pass_on_signals(pid_t group) {
  bool passed = false;
  for (int i = 0; i < caught_count; ++i) {
    if (to_pass_on[i].exchange(0) == 0 || group <= 0) continue;
    kill(-group, caught[i]);
    passed = true;
  }
  return passed;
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
  startup();
  ensure_child_handler();

  pid_t group = 0;
  const bool begun = begin_running();
  if (begun) {
    const job_control_ignored job_control;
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
    drain_wake_pipe();
    if (pass_on_signals(group) && !passed) {
      passed = true;
      passed_at = monotonic_now();
    }
    const bool any_running = collect_children(children, group);
    // A shell that dies on the signal leaves the command's other processes
    // running: the stop is over when all of them are.
    if (!any_running && (!passed || !group_left(group))) break;
    long timeout = -1;  // a signal or a child's end wakes it
    if (passed) {
      const long since = milliseconds_since(passed_at);
      if (!killed && since >= grace_milliseconds) {
        kill(-group, SIGKILL);
        killed = true;
        group_killed.store(true);
      }
      // What is left may be no child of the program's, whose end it is not
      // told of; and one that even SIGKILL leaves is not waited for long.
      if (!any_running && since >= grace_milliseconds + after_kill_milliseconds)
        break;
      timeout = any_running && !killed ? grace_milliseconds - since : 20;
    }
    wait_for_wake(timeout);
  }
  if (begun) set_activity(activity::idle);
  return children;
}

int pipe_with_cloexec(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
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
#ifdef __linux__
  // The processes a command leaves when its shell dies become the
  // program's own, so that it can collect them: some PID 1, as in
  // containers, collects no orphan, and its zombies would keep the group.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

void catch_stop_signals() {
  const startup_signals& start = startup();
  ensure_wake_pipe();
  // Restarted, so that no ordinary read or write fails for a signal; the
  // waits that must end on one wait for the wake pipe.
  sigset_t taken;
  sigemptyset(&taken);
  for (int i = 0; i < caught_count; ++i) {
    if (start.ignored[i]) continue;
    install(caught[i], record_signal, SA_RESTART);
    sigaddset(&taken, caught[i]);
  }
  // A caller may have left them blocked; they must reach the program at any
  // moment, in whichever thread. No thread blocks them: a system that gives
  // a signal to one thread keeps it there while that thread blocks it.
  // Children get the mask the program started with all the same.
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

activity_scope::activity_scope(activity what, std::string where) {
  where_text[static_cast<int>(what)] = std::move(where);
  set_activity(what);
}

activity_scope::~activity_scope() { set_activity(activity::idle); }

const std::string& activity_where(activity what) {
  return where_text[static_cast<int>(what)];
}

stop_record recorded_stop() {
  const unsigned state = signal_state.load();
  unsigned value = (state >> stop_shift) & 0xffu;
  bool interrupt = false;
  if (value == 0) {
    value = (state >> interrupt_shift) & 0xffu;
    interrupt = true;
  }
  if (value == 0) return {};
  return {static_cast<int>(value & 0x1fu), interrupt,
          static_cast<activity>(value >> 5)};
}

bool group_killed_after_stop() { return group_killed.load(); }

bool pause_unless_stopped(long milliseconds) {
  ensure_wake_pipe();
  const timespec start = monotonic_now();
  for (;;) {
    drain_wake_pipe();
    if (stop_recorded()) break;
    const long left = milliseconds - milliseconds_since(start);
    if (left <= 0) break;
    wait_for_wake(left);
  }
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
