#pragma once

#include "assembler/map_scan.h"
#include "assembler/run_state.h"

namespace assembler {

// Reports what went wrong in the commands and in the map's bounds, if
// anything, and gives the exit status.
int finish_run(const run_state& state, const map_facts& map);

// The whole of image_assembler: arguments, the phases in order, the exit
// status.
int run(int argc, const char* const* argv);

}  // namespace assembler
