#pragma once

#include "assembler/run_state.h"

namespace assembler {

// Cuts, picks, joins and pads km4_image2_all.bin. False when the run must
// stop.
bool assemble_application_image(run_state& state);

// The join of the pieces into km4_image2_all.bin, which must hold every
// piece that exists. False when the run must stop.
bool join_application_image(run_state& state);

}  // namespace assembler
