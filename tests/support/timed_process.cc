#include "tests/support/timed_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/process.h"

namespace test_support {

timed_result run_timed(const std::vector<std::string>& argv,
                       const std::string& cwd, const timed_options& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const int pid =
      start_with_streams(argv, cwd, out_pipe[1], err_pipe[1], options.env);
  close(out_pipe[1]);
  close(err_pipe[1]);

  timed_result result;
  std::string pending[2];
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    // Standard output first: when both are ready, its data was written no
    // later than what the launcher wrote after it on standard error.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const double seconds = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
      if (n <= 0) {
        if (!pending[i].empty())
          result.lines.push_back({i + 1, seconds, pending[i]});
        pending[i].clear();
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, size_t(n));
      for (ssize_t k = 0; k < n; ++k) {
        if (buffer[k] == '\n') {
          result.lines.push_back({i + 1, seconds, pending[i]});
          pending[i].clear();
        } else {
          pending[i] += buffer[k];
        }
      }
      if (options.on_output) options.on_output(result, pid);
    }
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

std::vector<timed_line> lines_of(const timed_result& result, int stream) {
  std::vector<timed_line> lines;
  for (const auto& line : result.lines)
    if (line.stream == stream) lines.push_back(line);
  return lines;
}

}  // namespace test_support
