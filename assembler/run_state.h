#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/command.h"

namespace assembler {

inline constexpr std::string_view program = "image_assembler";

// Exit statuses of image_assembler.
enum exit_status : int {
  exit_success = 0,
  exit_failure = 1,    // a command failed, or the images cannot be right
  exit_usage = 2,      // wrong arguments
  exit_refused = 255,  // the firmware uses a forbidden symbol
  // 128 + signal: SIGINT or SIGQUIT interrupted the run, or SIGTERM or
  // SIGHUP stopped it
};

struct region_bound {
  std::string start_text;  // as written in the map
  std::string end_text;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Commands that did not end with status 0.
struct command_failures {
  int count = 0;
  std::string first_line;
  runner::command_outcome first;
  std::string first_detail;  // what was wrong beyond the status, if anything
  // A command that SIGINT or SIGQUIT ended by itself, without the program
  // being interrupted: the run stops after it all the same.
  int interrupt_signal = 0;
};

// What the phases of a run pass to each other.
struct run_state {
  std::string package_dir;
  std::string elf_path;
  std::string toolchain_prefix;
  std::string check_list_path;
  // The ELF path names the package's own application.axf.
  bool elf_is_package_copy = false;

  runner::command_runner commands{std::cout};

  // application.map as read, and its lines as views into that text.
  std::string map_text;
  std::vector<std::string_view> map_lines;

  region_bound sram;
  region_bound xip;
  region_bound psram;
  bool has_xip = false;
  bool has_psram = false;
  std::int32_t wake_mode = 0;

  int commands_run = 0;
  command_failures failures;

  // Set once the run holds the package directory's lock and has begun to
  // change it: from then on a failed run takes its final images with it.
  bool owns_package = false;
  // Sizes of the files the run checks; -1 when a file is missing.
  std::function<long long(const std::string&)> file_size;
};

}  // namespace assembler
