#pragma once

#include "assembler/map_scan.h"
#include "assembler/run_state.h"

namespace assembler {

// Reports what went wrong in the commands and in the map's bounds, if
// anything, and gives the exit status: runner::status_stopped, with nothing
// reported, after a stop or an interrupt, or a command's own interrupt.
int finish_run(const run_state& state, const map_facts& map);

// The whole of image_assembler: arguments, the phases in order, the exit
// status.
int run(int argc, const char* const* argv);

}  // namespace assembler
