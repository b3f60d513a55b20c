#include "assembler/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assembler/companions.h"
#include "assembler/images.h"
#include "assembler/map_scan.h"
#include "assembler/symbol_check.h"
#include "assembler/workspace.h"
#include "runner/diagnostics.h"
#include "runner/help.h"
#include "runner/output.h"
#include "runner/package.h"
#include "runner/subprocess.h"

namespace assembler {

namespace {

constexpr runner::usage_text usage = {
    "PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX SYMBOL_CHECK_LIST",
    "  PACKAGE_DIR        the package directory: every command runs there\n"
    "  ELF_PATH           the linked firmware, application.axf\n"
    "  TOOLCHAIN_PREFIX   put before arm-none-eabi-nm etc.; a directory ends "
    "with /\n"
    "  SYMBOL_CHECK_LIST  the symbols the firmware must not use, one a line\n",
    "  0      the images are made\n"
    "  1      a command failed, or the images cannot be right\n"
    "  2      wrong arguments\n"
    "  255    the firmware uses a symbol of the check list\n"
    "  128+N  interrupted or stopped by signal N\n"};
}  // namespace

int take_arguments(run_state& state, int argc, const char* const* argv) {
  if (runner::answer_help_or_version(usage, argc, argv, *state.commands.echo))
    return arguments_answered;
  if (argc < 5) {
    runner::write_text(runner::diagnostics(), runner::usage_line(usage));
    if (argc == 4)
      runner::report_note(
          "3 arguments given; a build system drops an empty argument, so a "
          "recipe must give the tools' directory ending in '/'");
    return exit_usage;
  }
  state.package_dir = argv[1];
  state.elf_path = argv[2];
  state.toolchain_prefix = argv[3];
  state.check_list_path = argv[4];
  // A line end would end one command line and start another.
  if (state.elf_path.find('\n') != std::string::npos) {
    runner::report_error("the ELF path holds an end of line");
    return exit_usage;
  }
  if (state.toolchain_prefix.find('\n') != std::string::npos) {
    runner::report_error("the toolchain prefix holds an end of line");
    return exit_usage;
  }
  return exit_success;
}

namespace {

struct bound_names {
  const char* region;
  const region_bound* bound;
  const char* start_name;
  const char* end_name;
};

// The summary line of the commands that failed; false when none did.
bool report_failed_commands(const run_state& state) {
  if (state.failures.count == 0) return false;
  std::string line = "ERROR: " + std::to_string(state.failures.count) +
                     " of " + std::to_string(state.commands_run) +
                     (state.commands_run == 1 ? " command" : " commands") +
                     " failed; the first ended with " +
                     runner::describe_outcome(state.failures.first);
  if (!state.failures.first_detail.empty())
    line += " (" + state.failures.first_detail + ")";
  runner::print_line(line + ": " + state.failures.first_line);
  return true;
}

}  // namespace

int finish_run(run_state& state) {
  // A stop or an interrupt ends the run at the command that was running, or
  // between two commands; one that came after the last command counts too.
  if (const int status = runner::report_stop(runner::recorded_stop()))
    return status;
  if (state.failures.interrupt_signal != 0)
    return runner::report_stop(
        {state.failures.interrupt_signal, true, runner::activity::running});
  int status = exit_success;
  if (report_failed_commands(state)) status = exit_failure;
  if (state.sram.start == 0 || state.sram.end == 0) {
    runner::print_line(
        "ERROR: the sram bounds __ram_image2_text_start__ and "
        "__ram_image2_text_end__ were not found in application.map");
    status = exit_failure;
  }
  // A region with one bound would silently lose its code from the image.
  const bound_names optional_regions[] = {
      {"xip", &state.xip, "__flash_text_start__", "__flash_text_end__"},
      {"psram", &state.psram, "__psram_image2_text_start__",
       "__psram_image2_text_end__"},
  };
  for (const bound_names& r : optional_regions) {
    if ((r.bound->start == 0) == (r.bound->end == 0)) continue;
    runner::print_line(std::string("ERROR: the ") + r.region + " bound " +
                       (r.bound->start == 0 ? r.start_name : r.end_name) +
                       " was not found in application.map");
    status = exit_failure;
  }
  return status;
}

void remove_incomplete_images() {
  std::vector<std::string> removed;
  for (const char* image : {"km4_image2_all.bin", "km0_km4_image2.bin"}) {
    if (std::remove(image) == 0) {
      removed.emplace_back(image);
    } else if (errno != ENOENT) {
      const int error = errno;
      runner::report_error(std::string("cannot remove the incomplete image '") +
                           image + "': " + std::strerror(error));
    }
  }
  if (removed.empty()) return;
  runner::report(removed.size() == 1
                     ? "removed the incomplete image " + removed[0]
                     : "removed the incomplete images " + removed[0] + " and " +
                           removed[1]);
}

namespace {

long long regular_file_size(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}

int run_phases(run_state& state) {
  // Two runs at once would mix their images.
  if (const int status =
          runner::lock_package_directory(state.package_dir, false))
    return status;
  if (!remove_old_firmware(state)) return exit_failure;
  state.owns_package = true;
  if (!prepare_workspace(state)) return finish_run(state);
  switch (check_forbidden_symbols(state)) {
    case check_result::passed:
      break;
    case check_result::refused:
      return exit_refused;
    case check_result::unreadable:
      // The preparation's failed commands are summed up all the same.
      report_failed_commands(state);
      return exit_failure;
    case check_result::stopped:
      return finish_run(state);
  }
  scan_map(state);
  report_ranges(state);
  if (!assemble_application_image(state)) return finish_run(state);
  install_companion_images(state);
  return finish_run(state);
}

}  // namespace

int run(run_state& state, int argc, const char* const* argv) {
  runner::set_program_name(program);
  runner::prepare_child_signals();
  runner::catch_stop_signals();
  if (!state.file_size) state.file_size = regular_file_size;
  if (const int status = take_arguments(state, argc, argv))
    return runner::stop_status_or(status == arguments_answered
                                      ? runner::finish_output(exit_success)
                                      : status);
  // The preparation removes files: it must not run anywhere else.
  if (!runner::enter_package_directory(state.package_dir))
    return runner::stop_status_or(exit_failure);
  // A stop counts whenever it came, even while a refusal was printed.
  const int status =
      runner::finish_output(runner::stop_status_or(run_phases(state)));
  if (state.owns_package && status != exit_success && status != exit_refused)
    remove_incomplete_images();
  return status;
}

}  // namespace assembler
