#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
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
  // 128 + signal: a command was interrupted by SIGINT or SIGQUIT, or the
  // program was stopped by SIGTERM or SIGHUP
};

struct region_bound {
  std::string start_text;  // as written in the map
  std::string end_text;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Commands that did not end with status 0, and an interrupt or a stop that
// ends the run.
struct command_failures {
  int count = 0;
  std::string first_line;
  runner::command_outcome first;
  std::string first_detail;  // what was wrong beyond the status, if anything
  int interrupt_signal = 0;
  int stop_signal = 0;
  bool signal_while_running = true;  // else it came between two commands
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

  // Set once the run holds the package directory's lock: from then on a
  // failed run takes its final images with it.
  bool owns_package = false;
  // Sizes of the files the run checks; -1 when a file is missing.
  std::function<long long(const std::string&)> file_size = runner::file_size;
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

// The first command: copies the firmware in as ./application.axf, unless the
// ELF path names that very file. False when it was interrupted.
bool copy_firmware(run_state& state);

// Reads a text file whole into `text` and gives its lines, without their
// ends of line, as views into it. A missing or unreadable file gives none.
void load_map_lines(std::ifstream& input, const std::string& path,
                    std::string& text, std::vector<std::string_view>& lines);

struct check_entry {
  std::string symbol;
  std::string message;  // rest of the symbol's line, leading blanks included
};

// Gives up to `size` bytes of a check list in `buffer`: how many, 0 at its
// end, or -1 with errno set, as read() does.
using byte_source = std::function<long(char* buffer, std::size_t size)>;

// Reads a symbol check list entry by entry in bounded memory: a line longer
// than the limit stops the reading instead of growing without end.
class check_list_reader {
 public:
  static constexpr std::size_t default_line_limit = 65536;
  enum class status { entry, end, line_too_long, read_error };

  explicit check_list_reader(byte_source source,
                             std::size_t line_limit = default_line_limit);

  // The next entry; after anything but `entry` it gives the same again.
  status read_entry(check_entry& entry);

  std::size_t line_limit() const { return limit_; }
  // The line being read: the over-long one after line_too_long.
  long line_number() const { return line_; }
  int read_errno() const { return errno_; }

 private:
  int get();
  bool fill();

  byte_source source_;
  std::size_t limit_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool at_end_ = false;
  bool too_long_ = false;
  int errno_ = 0;
  long line_ = 1;
  std::size_t column_ = 0;  // bytes of the current line so far
};

// Index of the first line holding `symbol` as a substring, or -1.
long find_symbol(const std::vector<std::string_view>& lines,
                 std::string_view symbol);

enum class check_result { passed, refused, unreadable };

// Prints the list's path and refuses the firmware when a listed symbol is in
// the map, after the refusal lines. A list that exists but cannot be read
// whole is unreadable, after an error line; one that does not exist passes.
check_result check_forbidden_symbols(run_state& state);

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

// The join of the pieces into km4_image2_all.bin, which must hold every
// piece that exists. False when it was interrupted.
bool join_application_image(run_state& state);

// Directory under bsp/image/PMU_bins/ of the companion set for a mode.
std::string_view companion_set(std::int32_t wake_mode);

// Installs the companion set and writes km0_km4_image2.bin. Returns false
// when a command was interrupted.
bool install_companion_images(run_state& state);

// Reports what went wrong, if anything, and gives the exit status.
int finish_run(run_state& state);

// After a run that ended with neither 0 nor 255: removes the final images,
// which would look finished but are not, and says which.
void remove_incomplete_images(run_state& state);

// Remembers the outcome of the command just run. Returns false when it was
// interrupted or the program was stopped, and the run must stop.
bool note_outcome(run_state& state, int wait_status, bool counts = true);

// Counts the command just run as failed.
void count_failure(run_state& state, const runner::command_outcome& outcome,
                   std::string detail = {});

// False when a stop or an interrupt came while no command ran: the run then
// starts nothing more.
bool may_go_on(run_state& state);

template <typename... Pieces>
bool run_composed(run_state& state, Pieces... pieces) {
  if (!may_go_on(state)) return false;
  int status = runner::run_composed(state.commands, pieces...);
  return note_outcome(state, status);
}

bool run_fixed(run_state& state, std::string_view line, bool counts = true);

// Runs every phase in order and gives the exit status.
int run(run_state& state, int argc, const char* const* argv);

}  // namespace assembler
