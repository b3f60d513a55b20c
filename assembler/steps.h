#pragma once

#include <string>
#include <string_view>

#include "assembler/run_state.h"
#include "runner/command.h"

namespace assembler {

// Remembers the outcome of the command just run. False when the run must
// stop: a stop or an interrupt came, or SIGINT or SIGQUIT ended the command.
bool note_outcome(run_state& state, int wait_status, bool counts = true);

// Counts the command just run as failed.
void count_failure(run_state& state, const runner::command_outcome& outcome,
                   std::string detail = {});

// False once a stop or an interrupt came: the run starts nothing more.
bool may_go_on(const run_state& state);

// Runs one command of the run, composed of its pieces, and notes its
// outcome. False when the run must stop.
template <typename... Pieces>
bool run_step(run_state& state, Pieces... pieces) {
  if (!may_go_on(state)) return false;
  const auto line = runner::compose(pieces...);
  if (!line) {
    // Arguments are checked for ends of line first; this never runs half a
    // line should one get through.
    count_failure(state, runner::decode_wait_status(runner::status_not_started),
                  "a piece holds an end of line");
    return false;
  }
  return note_outcome(state, runner::run_command(state.commands, *line));
}

// The same for a fixed command line; `counts` false when its status does
// not count.
bool run_step_line(run_state& state, std::string_view line, bool counts = true);

}  // namespace assembler
