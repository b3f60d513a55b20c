#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lines/program.h"

extern char** environ;

namespace lines {

namespace {

int fd_of(const handle& h) { return static_cast<int>(h.native()); }

std::string system_reason(int error) { return std::strerror(error); }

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

std::atomic<bool> any_killed{false};

// How often a wait looks for a recorded stop: the caught signals restart
// the calls, so a blocking wait would not see one.
constexpr int poll_milliseconds = 20;
// After a stop, how long the programs have before SIGKILL.
constexpr long grace_milliseconds = 5000;

}  // namespace

bool killed_after_stop() { return any_killed.load(); }

void handle::reset() {
  if (valid()) close(fd_of(*this));
  native_ = none;
}

bool make_pipe(pipe_ends& ends, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = system_reason(errno);
    return false;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  ends.read = handle(fds[0]);
  ends.write = handle(fds[1]);
  return true;
}

bool open_for_output(const std::string& path, handle& file,
                     std::string& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = system_reason(errno);
    return false;
  }
  file = handle(fd);
  return true;
}

bool write_all(const handle& to, std::string_view data, std::string& error) {
  // A reader that has gone gives EPIPE here, never a SIGPIPE that ends the
  // program; one already pending is left as it was.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int failure = 0;
  while (!data.empty()) {
    const ssize_t n = write(fd_of(to), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == EPIPE && !was_pending) {
    int taken = 0;
    sigwait(&pipe_signal, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (failure == 0) return true;
  error = system_reason(failure);
  return false;
}

bool can_run(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

struct program_group::state {
  stop_check stopped;
  pid_t group = 0;
  std::vector<pid_t> pids;
  std::vector<int> statuses;
  std::vector<bool> running;
  bool stop_passed_on = false;
  bool killed = false;
  timespec stop_time{};

  int stop_signal() const { return stopped ? stopped() : 0; }

  // Passes a recorded stop on to the programs once, and SIGKILL when they
  // outlast the grace.
  void pass_on_stop() {
    if (group <= 0) return;
    if (!stop_passed_on) {
      const int sig = stop_signal();
      if (sig == 0) return;
      stop_passed_on = true;
      stop_time = monotonic_now();
      kill(-group, sig);
      return;
    }
    if (!killed && milliseconds_since(stop_time) >= grace_milliseconds) {
      killed = true;
      any_killed.store(true);
      kill(-group, SIGKILL);
    }
  }

  // Collects what has ended; true while any still runs.
  bool collect(int options) {
    bool any = false;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (!running[i]) continue;
      int status = 0;
      const pid_t done = waitpid(pids[i], &status, options | WUNTRACED);
      if (done == pids[i] && WIFSTOPPED(status)) {
        // In a group of its own a program that wants the terminal is
        // stopped, and would wait for ever.
        kill(-group, SIGTERM);
        kill(-group, SIGCONT);
        any = true;
      } else if (done == pids[i]) {
        statuses[i] = status;
        running[i] = false;
      } else if (done < 0 && errno != EINTR) {
        statuses[i] = exited_status(255);
        running[i] = false;
      } else {
        any = true;
      }
    }
    return any;
  }
};

program_group::program_group(stop_check stopped)
    : state_(std::make_unique<state>()) {
  state_->stopped = std::move(stopped);
}

program_group::~program_group() {
  if (state_->group > 0 && state_->collect(WNOHANG)) {
    kill(-state_->group, SIGKILL);
    state_->collect(0);
  }
}

start_result program_group::start(const std::string& path,
                                  const std::vector<std::string>& words,
                                  const program_streams& streams) {
  start_result result;
  if (state_->stop_signal() != 0) {
    result.stopped = true;
    return result;
  }
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The signal handlers fall back to their default by themselves; these
  // two the program itself may have changed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, state_->group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);
  if (streams.input != nullptr)
    posix_spawn_file_actions_adddup2(&actions, fd_of(*streams.input),
                                     STDIN_FILENO);
  if (streams.output != nullptr)
    posix_spawn_file_actions_adddup2(&actions, fd_of(*streams.output),
                                     STDOUT_FILENO);
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    result.not_found = error == ENOENT || error == ENOTDIR;
    result.error = system_reason(error);
    return result;
  }
  // The parent puts it in the group too, so that the group exists when the
  // next program asks to join it.
  if (state_->group == 0) state_->group = pid;
  setpgid(pid, state_->group);
  state_->pids.push_back(pid);
  state_->statuses.push_back(not_started_status);
  state_->running.push_back(true);
  result.started = true;
  return result;
}

bool program_group::read_all(const handle& from, std::string& out,
                             std::string& error) {
  char buffer[1 << 16];
  for (;;) {
    state_->pass_on_stop();
    pollfd ready{fd_of(from), POLLIN, 0};
    const int n = poll(&ready, 1, poll_milliseconds);
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) {
      error = system_reason(errno);
      return false;
    }
    const ssize_t got = read(fd_of(from), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = system_reason(errno);
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

std::vector<int> program_group::wait() {
  // Short at first, as most commands end within milliseconds.
  long slice_ms = 1;
  while (state_->collect(WNOHANG)) {
    state_->pass_on_stop();
    timespec slice{0, slice_ms * 1000000L};
    nanosleep(&slice, nullptr);
    if (slice_ms < poll_milliseconds) slice_ms *= 2;
  }
  return state_->statuses;
}

}  // namespace lines
