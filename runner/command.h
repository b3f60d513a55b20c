#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "runner/subprocess.h"

namespace runner {

// Hands a command line to the shell and returns its wait status. Tests put a
// recorder here.
using shell_function = std::function<int(const std::string&)>;

int system_shell(const std::string& line);

// Runs the two sides of "LEFT | RIGHT" and gives both wait statuses.
using pipeline_function =
    std::function<pipeline_status(const std::string&, const std::string&)>;

// Flushes `out`. The first failure to write standard output is remembered
// with its reason, for finish_output.
void flush(std::ostream& out);

// At the end of a program: when standard output could not be written, says
// so and turns a status of 0 into 1.
int finish_output(std::string_view program, int status);

// Echoes the line on `echo`, flushes, then runs it. Returns the wait status
// that the shell gave; prints nothing about it.
int run_command(const std::string& line, std::ostream& echo,
                const shell_function& shell = system_shell);

// Pieces of a composed command.
struct literal {
  std::string_view text;
};
struct argument {
  std::string_view text;  // inserted single-quoted; empty adds nothing
};
struct number {
  std::uint32_t value;  // plain decimal
};

// One command_stream and one command line, reused by every composed and
// fixed command of a run. The stream's text is never emptied.
struct command_runner {
  std::stringstream command_stream;
  std::string command_line;
  std::ostream* echo = &std::cout;
  shell_function shell = system_shell;
  pipeline_function pipeline = spawn_pipeline;
};

void insert_piece(std::stringstream& stream, literal piece);
void insert_piece(std::stringstream& stream, argument piece);
void insert_piece(std::stringstream& stream, number piece);

// Clears the stream's flags, appends the pieces, reads one line back.
template <typename... Pieces>
const std::string& compose(command_runner& runner, Pieces... pieces) {
  runner.command_stream.clear();
  (insert_piece(runner.command_stream, pieces), ...);
  std::getline(runner.command_stream, runner.command_line);
  return runner.command_line;
}

template <typename... Pieces>
int run_composed(command_runner& runner, Pieces... pieces) {
  compose(runner, pieces...);
  return run_command(runner.command_line, *runner.echo, runner.shell);
}

int run_fixed(command_runner& runner, std::string_view line);

// Echoes "LEFT | RIGHT" as the command line and runs both sides joined by a
// pipe, so that the left side's status is seen too.
pipeline_status run_pipeline(command_runner& runner, const std::string& left,
                             std::string_view right);

// What a wait status says about a command.
struct command_outcome {
  bool succeeded = false;      // normal exit with status 0
  int interrupt_signal = 0;    // SIGINT or SIGQUIT ended it (directly or in the
                               // shell, which exits with 128 + signal)
  int exit_status = -1;        // the exit status, when it exited
  int term_signal = 0;         // the signal that ended it, when one did
  bool not_collected = false;  // its status was lost
};

command_outcome decode_wait_status(int wait_status);

// "exit status 3", "signal 9", "no shell could be started".
std::string describe_outcome(const command_outcome& outcome);

// Writes "program: error: message" on standard error.
void report_error(std::string_view program, std::string_view message);

// Changes into the package directory. On failure tells why and gives false:
// the tools' relative paths must never resolve anywhere else.
bool enter_package_directory(std::string_view program, const std::string& dir);

// Locks the current directory, which is the package directory `dir`:
// exclusive for a run that writes images, shared for one that reads them.
// Says once on standard error when it has to wait for another run. Gives
// the descriptor that holds the lock (released when the program ends), or
// -1 after telling why.
int lock_package_directory(std::string_view program, const std::string& dir,
                           bool shared);

// Answers --help (with `help`) or --version given as the only argument, on
// `out`. False, having printed nothing, for every other call.
bool answer_help_or_version(std::string_view program, std::string_view help,
                            int argc, const char* const* argv,
                            std::ostream& out);

// Size of a file in bytes, or -1 when it is not there.
long long file_size(const std::string& path);

}  // namespace runner
