#include "runner/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>

#include "runner/child_signals.h"
#include "runner/pipe.h"

namespace runner {

namespace {

static_assert(std::atomic<unsigned>::is_always_lock_free,
              "handlers need lock-free atomics");
static_assert(SIGINT < 32 && SIGQUIT < 32 && SIGTERM < 32 && SIGHUP < 32,
              "a recorded signal takes five bits");
static_assert(activity_count <= 8, "a recorded activity takes three bits");

// What the handlers record and what the program is doing, in one word, so
// that a command starts only when no signal came first and each signal is
// recorded with what was under way when it came, whichever thread takes it.
// Bits 0-7 hold the first stop (its signal, and its activity from bit 5),
// bits 8-15 the first interrupt, the bits above the current activity.
std::atomic<unsigned> signal_state{0};
constexpr int stop_shift = 0;
constexpr int interrupt_shift = 8;
constexpr int activity_shift = 16;
constexpr unsigned records = (1u << activity_shift) - 1;
// Set for each signal that came, until it is passed on to a command.
std::atomic<int> to_pass_on[caught_signal_count];
// The group of the last stopped command was killed with SIGKILL.
std::atomic<bool> group_killed{false};

// Every handler writes a byte here, so that the one thread that waits sees
// each signal and each child's end, whichever thread the system gave the
// signal to.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

std::string where_text[activity_count];

// How the program was started, for its children.
struct startup_signals {
  sigset_t mask;
  bool ignored[caught_signal_count] = {false, false, false, false};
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
    for (int i = 0; i < caught_signal_count; ++i)
      s.ignored[i] = ignored_now(caught_signals[i]);
    s.pipe_ignored = ignored_now(SIGPIPE);
    return s;
  }();
  return taken;
}

void ensure_wake_pipe() {
  static const bool made = [] {
    int fds[2];
    if (pipe_above_standard_streams(fds) != 0) return false;
    for (int fd : fds) fcntl(fd, F_SETFL, O_NONBLOCK);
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

void record_signal(int sig) {
  const int saved_errno = errno;
  for (int i = 0; i < caught_signal_count; ++i)
    if (caught_signals[i] == sig) to_pass_on[i].store(1);
  const int shift = is_stop_signal(sig) ? stop_shift : interrupt_shift;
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

// Gives the activity it replaces.
activity set_activity(activity what) {
  unsigned state = signal_state.load();
  while (!signal_state.compare_exchange_weak(
      state, (state & records) | static_cast<unsigned>(what)
                                     << activity_shift)) {
  }
  return static_cast<activity>(state >> activity_shift);
}

void note_child(int) { wake_waiter(); }

// Only there to end the call it interrupts.
void wake_up(int) {}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void prepare_child_signals() {
  startup();
  child_signals::ensure_child_handler();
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
  for (int i = 0; i < caught_signal_count; ++i) {
    if (start.ignored[i]) continue;
    install(caught_signals[i], record_signal, SA_RESTART);
    sigaddset(&taken, caught_signals[i]);
  }
  // A caller may have left them blocked; they must reach the program at any
  // moment, in whichever thread. No thread blocks them: a system that gives
  // a signal to one thread keeps it there while that thread blocks it.
  // Children get the mask the program started with all the same.
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

activity_scope::activity_scope(activity what, std::string where) {
  where_text[static_cast<int>(what)] = std::move(where);
  outer_ = set_activity(what);
}

activity_scope::~activity_scope() { set_activity(outer_); }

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

namespace child_signals {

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

}  // namespace child_signals

bool pause_unless_stopped(long milliseconds) {
  ensure_wake_pipe();
  const timespec start = child_signals::monotonic_now();
  for (;;) {
    child_signals::drain_wakes();
    if (stop_recorded()) break;
    const long left = milliseconds - child_signals::milliseconds_since(start);
    if (left <= 0) break;
    child_signals::wait_for_wake(left);
  }
  return !stop_recorded();
}

namespace {

// What the wake-up timer replaced, put back when it goes; only the one
// thread that reads the check list sets it.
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

namespace child_signals {

const sigset_t& startup_mask() { return startup().mask; }

bool pipe_ignored_at_start() { return startup().pipe_ignored; }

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

running_mark::running_mark() : begun_(false) {
  unsigned state = signal_state.load();
  while ((state & records) == 0) {
    const unsigned running = static_cast<unsigned>(activity::running)
                             << activity_shift;
    if (signal_state.compare_exchange_weak(state, running)) {
      begun_ = true;
      outer_ = static_cast<activity>(state >> activity_shift);
      return;
    }
  }
}

running_mark::~running_mark() {
  if (begun_) set_activity(outer_);
}

// A child stopped by Ctrl-Z while it still shares the program's group would
// leave it for the group of its own, where no SIGCONT from the terminal's
// `fg` reaches it, and the spawn would wait for it for ever; in a group of
// its own a command never needs these stops.
constexpr int job_control_signals[2] = {SIGTSTP, SIGTTOU};

job_control_ignored::job_control_ignored() {
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int i = 0; i < 2; ++i)
    sigaction(job_control_signals[i], &ignore, &saved_[i]);
}

job_control_ignored::~job_control_ignored() {
  for (int i = 0; i < 2; ++i)
    sigaction(job_control_signals[i], &saved_[i], nullptr);
}

bool pass_on_signals(pid_t group) {
  bool passed = false;
  for (int i = 0; i < caught_signal_count; ++i) {
    if (to_pass_on[i].exchange(0) == 0 || group <= 0) continue;
    kill(-group, caught_signals[i]);
    passed = true;
  }
  return passed;
}

void note_group_killed() { group_killed.store(true); }

void drain_wakes() {
  const int fd = wake_read.load();
  char buffer[64];
  while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
  }
}

void wait_for_wake(long milliseconds) {
  pollfd fd = {wake_read.load(), POLLIN, 0};
  // Without the pipe (no descriptor was left for it), by looking again.
  if (fd.fd < 0 && (milliseconds < 0 || milliseconds > 50)) milliseconds = 50;
  poll(&fd, 1, static_cast<int>(milliseconds));
}

}  // namespace child_signals

}  // namespace runner
