#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "runner/subprocess.h"

namespace runner {

// Hands a command line to the shell and returns its wait status. Tests put a
// recorder here.
using shell_function = std::function<int(const std::string&)>;

// Runs the two sides of "LEFT | RIGHT" and gives both wait statuses.
using pipeline_function =
    std::function<pipeline_status(const std::string&, const std::string&)>;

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

bool append_piece(std::string& line, literal piece);
bool append_piece(std::string& line, argument piece);
bool append_piece(std::string& line, number piece);

// One command line of the pieces, each appended as it is, with nothing
// between them. None when a piece holds an end of line: the shell would
// take the rest for another command.
template <typename... Pieces>
std::optional<std::string> compose(Pieces... pieces) {
  std::string line;
  if (!(append_piece(line, pieces) && ...)) return std::nullopt;
  return line;
}

// The same, for pieces that the caller has already cut or checked at their
// ends of line: one that still holds one is a fault of the caller's.
template <typename... Pieces>
std::string compose_whole(Pieces... pieces) {
  std::optional<std::string> line = compose(pieces...);
  assert(line && "a piece holds an end of line");
  return std::move(line).value();
}

// How a program runs its commands: where they are echoed and what runs
// them. `command_line` holds the line last run, or refused.
struct command_runner {
  std::ostream* echo;
  shell_function shell = spawn_shell;
  pipeline_function pipeline = spawn_pipeline;
  std::string command_line;
  explicit command_runner(std::ostream& out) : echo(&out) {}
};

// Echoes the line, line end included, in one write, then runs it. Returns
// the wait status that the shell gave; prints nothing about it.
int run_command(command_runner& runner, std::string_view line);

// Echoes "LEFT | RIGHT" and runs both sides joined by a pipe, so that the
// left side's status is seen too.
pipeline_status run_pipeline(command_runner& runner, const std::string& left,
                             const std::string& right);

// The line of the last command that started, in this process; empty when
// none has.
const std::string& last_started_line();

// What a wait status says about a command.
struct command_outcome {
  bool succeeded = false;      // normal exit with status 0
  int interrupt_signal = 0;    // SIGINT or SIGQUIT ended it (directly or in the
                               // shell, which exits with 128 + signal)
  int exit_status = -1;        // the exit status, when it exited
  int term_signal = 0;         // the signal that ended it, when one did
  bool not_collected = false;  // its status was lost
  bool not_started = false;    // no shell ran it
  int spawn_error = 0;         // why, when starting it failed
};

command_outcome decode_wait_status(int wait_status);

// "exit status 3", "signal 9", "no shell could be started: REASON".
std::string describe_outcome(const command_outcome& outcome);

}  // namespace runner
