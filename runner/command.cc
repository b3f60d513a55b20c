#include "runner/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "runner/shell_quote.h"

namespace runner {

int system_shell(const std::string& line) { return std::system(line.c_str()); }

int run_command(const std::string& line, std::ostream& echo,
                const shell_function& shell) {
  echo << line << '\n';
  echo.flush();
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

namespace {

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGQUIT; }

}  // namespace

command_outcome decode_wait_status(int wait_status) {
  command_outcome outcome;
  if (wait_status == -1) return outcome;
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

}  // namespace runner
