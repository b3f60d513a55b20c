#include "assembler/map_scan.h"

#include <cstdlib>
#include <string>

#include "runner/output.h"

namespace assembler {

namespace {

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

// A bound found on the line, by its name; the leftmost occurrence counts.
void take_bound(std::string_view line, std::string_view name, std::string& text,
                std::uint32_t& value) {
  const std::size_t pos = line.find(name);
  if (pos == std::string_view::npos) return;
  text.assign(address_text(line, pos));
  value = address_value(text);
}

void scan_map_line(map_facts& map, std::string_view line) {
  if (line.find(bound_marker) != std::string_view::npos) {
    for (const region_names& names : regions) {
      region_bound& bound = map.bound(names.which);
      take_bound(line, names.start_symbol, bound.start_text, bound.start);
      take_bound(line, names.end_symbol, bound.end_text, bound.end);
    }
  }
  if (line.find(mode_marker) != std::string_view::npos) {
    for (const wake_mode_name& mode : wake_modes)
      if (line.find(mode.name) != std::string_view::npos)
        map.wake_mode = mode.code;
  }
}

}  // namespace

const region_bound& map_facts::bound(region r) const {
  switch (r) {
    case region::xip:
      return xip;
    case region::psram:
      return psram;
    case region::sram:
      break;
  }
  return sram;
}

region_bound& map_facts::bound(region r) {
  return const_cast<region_bound&>(
      static_cast<const map_facts&>(*this).bound(r));
}

bool map_facts::has(region r) const {
  const region_bound& b = bound(r);
  return b.start != 0 && b.end != 0;
}

bool map_facts::in_image(region r) const {
  for (const region_names& names : regions)
    if (names.which == r) return names.required || has(r);
  return false;
}

std::string_view map_facts::companion_set() const {
  for (const wake_mode_name& mode : wake_modes)
    if (mode.code == wake_mode) return mode.companion_set;
  return no_mode_companion_set;
}

map_facts scan_map(const std::vector<std::string_view>& lines) {
  map_facts map;
  for (std::string_view line : lines) scan_map_line(map, line);
  return map;
}

void report_ranges(const map_facts& map, std::ostream& out) {
  for (const region_names& names : regions)
    if (map.in_image(names.which))
      print_range(out, names.label, map.bound(names.which));
}

}  // namespace assembler
