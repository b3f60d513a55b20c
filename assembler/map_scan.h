#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace assembler {

enum class region { sram, xip, psram };

// Each region's names, in the order of the range report.
struct region_names {
  region which;
  std::string_view name;   // in the error lines
  std::string_view label;  // in front of its range report line
  std::string_view start_symbol;
  std::string_view end_symbol;
  // The firmware must have it: it is reported, cut and passed even without
  // its bounds, and the run then fails on them at its end, with every
  // command's output to show. The others are left out when absent.
  bool required;
};

inline constexpr region_names regions[] = {
    {region::sram, "sram", "sram  ", "__ram_image2_text_start__",
     "__ram_image2_text_end__", true},
    {region::xip, "xip", "xip ", "__flash_text_start__", "__flash_text_end__",
     false},
    {region::psram, "psram", "psram ", "__psram_image2_text_start__",
     "__psram_image2_text_end__", false},
};

struct wake_mode_name {
  std::string_view name;
  std::int32_t code;
  std::string_view companion_set;  // under bsp/image/PMU_bins/
};

// The wake-up mode names, in the order they are tested on a line, with the
// companion set each installs.
inline constexpr wake_mode_name wake_modes[] = {
    {"DS_AON_TIMER_WAKEUP", 101, "NONE"},
    {"DS_RTC_WAKEUP", 102, "DS_RTC"},
    {"DS_AON_WAKEPIN_WAKEUP_D16", 103, "D16_PA25"},
    {"DS_AON_WAKEPIN_WAKEUP_D17", 104, "D17_PA26"},
    {"DS_AON_WAKEPIN_WAKEUP_D26", 105, "D26_PA21"},
    {"DS_AON_WAKEPIN_WAKEUP_D27", 106, "D27_PA20"},
    {"TL_UART_WAKEUP", 201, "TL_UART"},
    {"TL_RTC_WAKEUP", 202, "TL_RTC"},
    {"TL_AON_WAKEPIN_WAKEUP_D16", 203, "D16_PA25"},
    {"TL_AON_WAKEPIN_WAKEUP_D17", 204, "D17_PA26"},
    {"TL_AON_WAKEPIN_WAKEUP_D26", 205, "D26_PA21"},
    {"TL_AON_WAKEPIN_WAKEUP_D27", 206, "D27_PA20"},
};

// The companion set of a firmware that names no mode.
inline constexpr std::string_view no_mode_companion_set = "NONE";

struct region_bound {
  std::string start_text;  // as written in the map
  std::string end_text;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// What the map says about the firmware.
struct map_facts {
  region_bound sram;
  region_bound xip;
  region_bound psram;
  std::int32_t wake_mode = 0;  // 0: no mode named

  const region_bound& bound(region r) const;
  region_bound& bound(region r);
  // Both bounds found, and neither 0.
  bool has(region r) const;
  // Reported, cut and passed: the region is required, or there.
  bool in_image(region r) const;
  // The companion set of the wake-up mode.
  std::string_view companion_set() const;
};

// One pass over the map's lines for the region bounds and the wake-up mode.
map_facts scan_map(const std::vector<std::string_view>& lines);

// "sram  START ~ END", and the xip and psram lines when present.
void report_ranges(const map_facts& map, std::ostream& out);

}  // namespace assembler
