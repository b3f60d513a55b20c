#include "assembler/steps.h"

#include <utility>

#include "runner/subprocess.h"

namespace assembler {

void count_failure(run_state& state, const runner::command_outcome& outcome,
                   std::string detail) {
  if (state.failures.count == 0) {
    state.failures.first_line = state.commands.command_line;
    state.failures.first = outcome;
    state.failures.first_detail = std::move(detail);
  }
  ++state.failures.count;
}

bool may_go_on(const run_state& state) {
  return !runner::stop_recorded() && state.failures.interrupt_signal == 0;
}

bool note_outcome(run_state& state, int wait_status, bool counts) {
  ++state.commands_run;
  if (runner::stop_recorded()) return false;
  const runner::command_outcome outcome =
      runner::decode_wait_status(wait_status);
  if (outcome.interrupt_signal != 0) {
    state.failures.interrupt_signal = outcome.interrupt_signal;
    return false;
  }
  if (!outcome.succeeded && counts) count_failure(state, outcome);
  return true;
}

bool run_step_line(run_state& state, std::string_view line, bool counts) {
  if (!may_go_on(state)) return false;
  return note_outcome(state, runner::run_command(state.commands, line), counts);
}

}  // namespace assembler
