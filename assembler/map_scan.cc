#include "assembler/map_scan.h"

#include <cstdlib>
#include <string>

#include "runner/output.h"

namespace assembler {

namespace {

struct bound_test {
  std::string_view name;
  region_bound run_state::*region;
  bool is_start;
};

constexpr bound_test bound_tests[] = {
    {"__ram_image2_text_start__", &run_state::sram, true},
    {"__ram_image2_text_end__", &run_state::sram, false},
    {"__flash_text_start__", &run_state::xip, true},
    {"__flash_text_end__", &run_state::xip, false},
    {"__psram_image2_text_start__", &run_state::psram, true},
    {"__psram_image2_text_end__", &run_state::psram, false},
};

// Every bound name holds the first text and every mode name the second, so a
// line without them needs none of the longer searches.
constexpr std::string_view bound_marker = "_text_";
constexpr std::string_view mode_marker = "WAKEUP";

void print_range(std::ostream& out, std::string_view label,
                 const region_bound& bound) {
  std::string line(label);
  line.append(bound.start_text).append(" ~ ").append(bound.end_text);
  runner::write_line(out, line);
}

std::string_view address_text(std::string_view line, std::size_t pos) {
  // The blank, the type letter and the blank stand in front of the name.
  if (pos < 3) return line;
  return line.substr(0, pos - 3);
}

std::uint32_t address_value(const std::string& text) {
  // long long: a 32-bit long would clamp every address from 0x80000000 up.
  const long long value = std::strtoll(text.c_str(), nullptr, 16);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
}

void scan_map_line(run_state& state, std::string_view view) {
  if (view.find(bound_marker) != std::string_view::npos) {
    for (const bound_test& test : bound_tests) {
      std::size_t pos = view.find(test.name);
      if (pos == std::string_view::npos) continue;
      region_bound& bound = state.*test.region;
      std::string& text = test.is_start ? bound.start_text : bound.end_text;
      text.assign(address_text(view, pos));
      (test.is_start ? bound.start : bound.end) = address_value(text);
    }
  }
  if (view.find(mode_marker) != std::string_view::npos) {
    for (const wake_mode_name& test : wake_modes)
      if (view.find(test.name) != std::string_view::npos)
        state.wake_mode = test.code;
  }
}

}  // namespace

void scan_map(run_state& state) {
  for (std::string_view line : state.map_lines) scan_map_line(state, line);
  state.has_xip = state.xip.start != 0 && state.xip.end != 0;
  state.has_psram = state.psram.start != 0 && state.psram.end != 0;
}

void report_ranges(run_state& state) {
  std::ostream& out = *state.commands.echo;
  print_range(out, "sram  ", state.sram);
  if (state.has_xip) print_range(out, "xip ", state.xip);
  if (state.has_psram) print_range(out, "psram ", state.psram);
}

}  // namespace assembler
