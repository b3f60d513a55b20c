#pragma once

#include "assembler/run_state.h"

namespace assembler {

// take_arguments' result after answering --help or --version alone: the
// run ends there with status 0.
inline constexpr int arguments_answered = -1;

// Takes the four arguments. Returns 0, exit_usage after telling why, or
// arguments_answered.
int take_arguments(run_state& state, int argc, const char* const* argv);

// Reports what went wrong, if anything, and gives the exit status.
int finish_run(run_state& state);

// After a run that ended with neither 0 nor 255: removes the final images,
// which would look finished but are not, and says which.
void remove_incomplete_images();

// Runs every phase in order and gives the exit status.
int run(run_state& state, int argc, const char* const* argv);

}  // namespace assembler
