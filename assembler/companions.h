#pragma once

#include <cstdint>
#include <string_view>

#include "assembler/run_state.h"

namespace assembler {

// Directory under bsp/image/PMU_bins/ of the companion set for a mode.
std::string_view companion_set(std::int32_t wake_mode);

// Installs the companion set of the run's wake-up mode and writes
// km0_km4_image2.bin. False when the run must stop.
bool install_companion_images(run_state& state);

}  // namespace assembler
