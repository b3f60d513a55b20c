#include "runner/command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "runner/shell_quote.h"

namespace runner {

int system_shell(const std::string& line) { return spawn_shell(line); }

namespace {

// errno of the first failed write to standard output, from any thread.
std::atomic<int> output_error{0};

}  // namespace

void flush(std::ostream& out) {
  out.flush();
  if (out.fail() && &out == &std::cout) {
    int none = 0;
    output_error.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  }
}

int finish_output(std::string_view program, int status) {
  flush(std::cout);
  if (!std::cout.fail()) return status;
  const int error = output_error.load() != 0 ? output_error.load() : EIO;
  report_error(program, std::string("cannot write standard output: ") +
                            std::strerror(error));
  return status == 0 ? 1 : status;
}

int run_command(const std::string& line, std::ostream& echo,
                const shell_function& shell) {
  echo << line << '\n';
  flush(echo);
  return shell(line);
}

void insert_piece(std::stringstream& stream, literal piece) {
  stream << piece.text;
}

void insert_piece(std::stringstream& stream, argument piece) {
  stream << quote_argument(piece.text);
}

void insert_piece(std::stringstream& stream, number piece) {
  stream << piece.value;
}

int run_fixed(command_runner& runner, std::string_view line) {
  runner.command_line.assign(line);
  return run_command(runner.command_line, *runner.echo, runner.shell);
}

pipeline_status run_pipeline(command_runner& runner, const std::string& left,
                             std::string_view right) {
  const std::string right_side(right);
  runner.command_line = left + " | " + right_side;
  *runner.echo << runner.command_line << '\n';
  flush(*runner.echo);
  return runner.pipeline(left, right_side);
}

namespace {

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGQUIT; }

}  // namespace

command_outcome decode_wait_status(int wait_status) {
  command_outcome outcome;
  if (wait_status == status_not_collected) outcome.not_collected = true;
  if (wait_status < 0) return outcome;
  if (WIFEXITED(wait_status)) {
    outcome.exit_status = WEXITSTATUS(wait_status);
    outcome.succeeded = outcome.exit_status == 0;
    if (outcome.exit_status > 128 && is_interrupt(outcome.exit_status - 128))
      outcome.interrupt_signal = outcome.exit_status - 128;
  } else if (WIFSIGNALED(wait_status)) {
    outcome.term_signal = WTERMSIG(wait_status);
    if (is_interrupt(outcome.term_signal))
      outcome.interrupt_signal = outcome.term_signal;
  }
  return outcome;
}

std::string describe_outcome(const command_outcome& outcome) {
  if (outcome.exit_status >= 0)
    return "exit status " + std::to_string(outcome.exit_status);
  if (outcome.term_signal != 0)
    return "signal " + std::to_string(outcome.term_signal);
  if (outcome.not_collected) return "a status that could not be collected";
  return "no shell could be started";
}

void report_error(std::string_view program, std::string_view message) {
  std::cerr << program << ": error: " << message << '\n';
  std::cerr.flush();
}

bool enter_package_directory(std::string_view program, const std::string& dir) {
  if (chdir(dir.c_str()) == 0) return true;
  const int error = errno;
  report_error(program, "cannot enter package directory '" + dir +
                            "': " + std::strerror(error));
  return false;
}

namespace {

// Where the file system has no such locks (some network mounts), a run goes
// on without one rather than never.
bool lock_unsupported(int error) {
  switch (error) {
    case ENOLCK:
    case ENOSYS:
    case EBADF:
    case EINVAL:
    case ENOTSUP:
      return true;
    default:
      return error == EOPNOTSUPP;  // the same as ENOTSUP on some systems
  }
}

}  // namespace

int lock_package_directory(std::string_view program, const std::string& dir,
                           bool shared) {
  const int fd = open(".", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    report_error(program, "cannot lock package directory '" + dir +
                              "': " + std::strerror(error));
    return -1;
  }
  const int kind = shared ? LOCK_SH : LOCK_EX;
  int result = flock(fd, kind | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    std::cerr << program << ": waiting for another run in '" << dir << "'\n";
    std::cerr.flush();
    while ((result = flock(fd, kind)) != 0 && errno == EINTR) {
      const signal_record received = received_signals();
      if (received.signal() == 0) continue;
      close(fd);
      report_error(program, std::string(received.verb()) + " by signal " +
                                std::to_string(received.signal()) +
                                " while waiting for another run in '" + dir +
                                "'");
      return -1;
    }
  }
  if (result == 0) return fd;
  const int error = errno;
  if (lock_unsupported(error)) {
    std::cerr << program << ": warning: cannot lock package directory '" << dir
              << "': " << std::strerror(error)
              << "; going on without the lock\n";
    std::cerr.flush();
    return fd;
  }
  close(fd);
  report_error(program, "cannot lock package directory '" + dir +
                            "': " + std::strerror(error));
  return -1;
}

bool answer_help_or_version(std::string_view program, std::string_view help,
                            int argc, const char* const* argv,
                            std::ostream& out) {
  if (argc != 2) return false;
  const std::string_view request = argv[1];
  if (request == "--help")
    out << help;
  else if (request == "--version")
    out << program << ' ' << FIT_VERSION << '\n';
  else
    return false;
  flush(out);
  return true;
}

long long file_size(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}

}  // namespace runner
