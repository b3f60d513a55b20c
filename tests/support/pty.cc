#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace test_support {

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Reads what is there within `seconds`; false at the terminal's end.
bool read_some(pty_process& p, double seconds) {
  pollfd fd = {p.master, POLLIN, 0};
  const int ready = poll(&fd, 1, static_cast<int>(seconds * 1000));
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(p.master, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // EIO once the child has closed the terminal
  p.shown.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

pty_process start_on_pty(const std::vector<std::string>& argv,
                         const std::string& cwd,
                         const std::vector<std::string>& env, bool tostop) {
  const exec_args args(argv, env);
  pty_process p;
  p.pid = forkpty(&p.master, nullptr, nullptr, nullptr);
  if (p.pid < 0) throw std::runtime_error("forkpty failed");
  if (p.pid == 0) {
    termios mode{};
    if (tostop && tcgetattr(STDIN_FILENO, &mode) == 0) {
      mode.c_lflag |= TOSTOP;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) _exit(123);
    }
    if (chdir(cwd.c_str()) != 0) _exit(121);
    execve(args.argv[0], args.argv.data(), args.envp.data());
    _exit(122);
  }
  return p;
}

bool read_until(pty_process& p, const std::string& text, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (p.shown.find(text) == std::string::npos) {
    const double left = seconds - since(start);
    if (left <= 0 || !read_some(p, left)) break;
  }
  return p.shown.find(text) != std::string::npos;
}

void type_keys(const pty_process& p, const std::string& keys) {
  if (write(p.master, keys.data(), keys.size()) !=
      static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type on the terminal");
}

process_result stop_on_pty(pty_process& p, int sig, double& seconds_taken) {
  const auto sent = std::chrono::steady_clock::now();
  if (sig == 0)
    type_keys(p, "\x03");
  else
    kill(p.pid, sig);
  process_result r = finish_pty(p, 10);
  seconds_taken = since(sent);
  return r;
}

process_result finish_pty(pty_process& p, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  // Until the terminal ends, or the time is up.
  while (since(start) < seconds && read_some(p, 0.1)) {
  }
  process_result r;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(p.pid, &status, WNOHANG)) == 0 &&
         since(start) < seconds)
    usleep(10000);
  if (done != p.pid) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
  }
  close(p.master);
  r.out = p.shown;
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

}  // namespace test_support
