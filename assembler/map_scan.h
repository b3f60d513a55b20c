#pragma once

#include <cstdint>
#include <string_view>

#include "assembler/run_state.h"

namespace assembler {

struct wake_mode_name {
  std::string_view name;
  std::int32_t code;
};

// The wake-up mode names, in the order they are tested on a line.
inline constexpr wake_mode_name wake_modes[] = {
    {"DS_AON_TIMER_WAKEUP", 101},
    {"DS_RTC_WAKEUP", 102},
    {"DS_AON_WAKEPIN_WAKEUP_D16", 103},
    {"DS_AON_WAKEPIN_WAKEUP_D17", 104},
    {"DS_AON_WAKEPIN_WAKEUP_D26", 105},
    {"DS_AON_WAKEPIN_WAKEUP_D27", 106},
    {"TL_UART_WAKEUP", 201},
    {"TL_RTC_WAKEUP", 202},
    {"TL_AON_WAKEPIN_WAKEUP_D16", 203},
    {"TL_AON_WAKEPIN_WAKEUP_D17", 204},
    {"TL_AON_WAKEPIN_WAKEUP_D26", 205},
    {"TL_AON_WAKEPIN_WAKEUP_D27", 206},
};

// One pass over the map for the region bounds and the wake-up mode, then
// the presence flags.
void scan_map(run_state& state);

// "sram  START ~ END", and the xip and psram lines when present.
void report_ranges(run_state& state);

}  // namespace assembler
