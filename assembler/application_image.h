#pragma once

#include <string>

#include "assembler/map_scan.h"
#include "assembler/run_state.h"

namespace assembler {

// Cuts, picks, joins and pads km4_image2_all.bin out of the regions the map
// gives, with the binutils under `toolchain_prefix`. False when the run
// must stop.
bool assemble_application_image(run_state& state, const map_facts& map,
                                const std::string& toolchain_prefix);

}  // namespace assembler
