#pragma once

#include <string_view>

#include "assembler/run_state.h"

namespace assembler {

// Installs the companion set `set` (a directory under bsp/image/PMU_bins/)
// and writes km0_km4_image2.bin. False when the run must stop.
bool install_companion_images(run_state& state, std::string_view set);

}  // namespace assembler
