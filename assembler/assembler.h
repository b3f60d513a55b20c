#pragma once

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/command.h"

namespace assembler {

// Exit statuses of image_assembler.
enum exit_status : int {
  exit_success = 0,
  exit_failure = 1,    // a command failed, or the images cannot be right
  exit_usage = 2,      // wrong arguments
  exit_refused = 255,  // the firmware uses a forbidden symbol
  // 128 + signal: a command was interrupted by SIGINT or SIGQUIT
};

struct region_bound {
  std::string start_text;  // as written in the map
  std::string end_text;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Commands that did not end with status 0, and an interrupt that stops the run.
struct command_failures {
  int count = 0;
  std::string first_line;
  runner::command_outcome first;
  int interrupt_signal = 0;
};

struct run_state {
  std::string package_dir;
  std::string elf_path;
  std::string toolchain_prefix;
  std::string check_list_path;

  runner::command_runner commands;  // echoes on *commands.echo
  std::ostream* err = &std::cerr;

  // application.map as read, and its lines as views into that text.
  std::string map_text;
  std::vector<std::string_view> map_lines;
  std::ifstream input;

  region_bound sram;
  region_bound xip;
  region_bound psram;
  bool has_xip = false;
  bool has_psram = false;
  std::int32_t wake_mode = 0;

  int commands_run = 0;
  command_failures failures;
};

// take_arguments' result after answering --help or --version alone: the
// run ends there with status 0.
inline constexpr int arguments_answered = -1;

// Takes the four arguments. Returns 0, exit_usage after telling why, or
// arguments_answered.
int take_arguments(run_state& state, int argc, const char* const* argv);

// Copies the firmware in, clears old outputs, lists the symbols into
// application.map, loads it and writes the disassembly. Returns false when
// a command was interrupted.
bool prepare_workspace(run_state& state);

// Reads a text file whole into `text` and gives its lines, without their
// ends of line, as views into it. A missing or unreadable file gives none.
void load_map_lines(std::ifstream& input, const std::string& path,
                    std::string& text, std::vector<std::string_view>& lines);

struct check_entry {
  std::string symbol;
  std::string message;  // rest of the symbol's line, leading blanks included
};

// Reads the next entry of a symbol check list; false when none is left.
bool read_check_entry(std::istream& in, check_entry& entry);

// Index of the first line holding `symbol` as a substring, or -1.
long find_symbol(const std::vector<std::string_view>& lines,
                 std::string_view symbol);

// Prints the list's path and refuses the firmware when a listed symbol is in
// the map. Returns true on a refusal, after the refusal lines.
bool check_forbidden_symbols(run_state& state);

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

// The whole pass, then the presence flags.
void scan_map(run_state& state);
void report_ranges(run_state& state);

// Cuts, picks, joins and pads km4_image2_all.bin. Returns false when a
// command was interrupted.
bool assemble_application_image(run_state& state);

// Directory under bsp/image/PMU_bins/ of the companion set for a mode.
std::string_view companion_set(std::int32_t wake_mode);

// Installs the companion set and writes km0_km4_image2.bin. Returns false
// when a command was interrupted.
bool install_companion_images(run_state& state);

// Reports what went wrong, if anything, and gives the exit status.
int finish_run(run_state& state);

// Remembers the outcome of the command just run. Returns false when it was
// interrupted and the run must stop.
bool note_outcome(run_state& state, int wait_status, bool counts = true);

template <typename... Pieces>
bool run_composed(run_state& state, Pieces... pieces) {
  int status = runner::run_composed(state.commands, pieces...);
  return note_outcome(state, status);
}

bool run_fixed(run_state& state, std::string_view line, bool counts = true);

// Runs every phase in order and gives the exit status.
int run(run_state& state, int argc, const char* const* argv);

}  // namespace assembler
