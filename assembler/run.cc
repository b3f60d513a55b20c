#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "assembler/assembler.h"

namespace assembler {

namespace {

constexpr std::string_view program = "image_assembler";
constexpr std::string_view usage =
    "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
    "SYMBOL_CHECK_LIST\n";

constexpr std::string_view help =
    "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
    "SYMBOL_CHECK_LIST\n"
    "       image_assembler --help | --version\n"
    "  PACKAGE_DIR        the package directory: every command runs there\n"
    "  ELF_PATH           the linked firmware, application.axf\n"
    "  TOOLCHAIN_PREFIX   put before arm-none-eabi-nm etc.; a directory ends "
    "with /\n"
    "  SYMBOL_CHECK_LIST  the symbols the firmware must not use, one a line\n";

}  // namespace

int take_arguments(run_state& state, int argc, const char* const* argv) {
  if (runner::answer_help_or_version(program, help, argc, argv,
                                     *state.commands.echo))
    return arguments_answered;
  if (argc < 5) {
    *state.err << usage;
    state.err->flush();
    return exit_usage;
  }
  state.package_dir = argv[1];
  state.elf_path = argv[2];
  state.toolchain_prefix = argv[3];
  state.check_list_path = argv[4];
  // A line end would end one command line and start another.
  if (state.elf_path.find('\n') != std::string::npos) {
    runner::report_error(program, "the ELF path holds an end of line");
    return exit_usage;
  }
  if (state.toolchain_prefix.find('\n') != std::string::npos) {
    runner::report_error(program, "the toolchain prefix holds an end of line");
    return exit_usage;
  }
  return exit_success;
}

void count_failure(run_state& state, const runner::command_outcome& outcome,
                   std::string detail) {
  if (state.failures.count == 0) {
    state.failures.first_line = state.commands.command_line;
    state.failures.first = outcome;
    state.failures.first_detail = std::move(detail);
  }
  ++state.failures.count;
}

bool may_go_on(run_state& state) {
  const runner::signal_record received = runner::received_signals();
  if (received.stop != 0) {
    state.failures.stop_signal = received.stop;
    state.failures.signal_while_running = received.stop_while_running;
    return false;
  }
  if (received.interrupt != 0) {
    state.failures.interrupt_signal = received.interrupt;
    state.failures.signal_while_running = false;
    return false;
  }
  return true;
}

bool note_outcome(run_state& state, int wait_status, bool counts) {
  ++state.commands_run;
  if (!may_go_on(state)) return false;
  runner::command_outcome outcome = runner::decode_wait_status(wait_status);
  if (outcome.interrupt_signal != 0) {
    state.failures.interrupt_signal = outcome.interrupt_signal;
    return false;
  }
  if (!outcome.succeeded && counts) count_failure(state, outcome);
  return true;
}

bool run_fixed(run_state& state, std::string_view line, bool counts) {
  if (!may_go_on(state)) return false;
  int status = runner::run_fixed(state.commands, line);
  return note_outcome(state, status, counts);
}

namespace {

struct bound_names {
  const char* region;
  const region_bound* bound;
  const char* start_name;
  const char* end_name;
};

}  // namespace

int finish_run(run_state& state) {
  std::ostream& err = *state.err;
  // A stop or an interrupt ends the run at the command that was running, or
  // between two commands; one that came after the last command counts too.
  if (state.failures.stop_signal == 0 && state.failures.interrupt_signal == 0)
    may_go_on(state);
  const std::string& line = state.commands.command_line;
  for (const auto& [sig, what] :
       {std::pair{state.failures.stop_signal, "stopped"},
        std::pair{state.failures.interrupt_signal, "interrupted"}}) {
    if (sig == 0) continue;
    std::string where =
        state.failures.signal_while_running ? " while running: " + line
        : line.empty() ? std::string(" before the first command")
                       : " after running: " + line;
    runner::report_error(program, std::string(what) + " by signal " +
                                      std::to_string(sig) + where);
    return 128 + sig;
  }
  int status = exit_success;
  if (state.failures.count > 0) {
    err << "ERROR: " << state.failures.count << " of " << state.commands_run
        << (state.commands_run == 1 ? " command" : " commands")
        << " failed; the first ended with "
        << runner::describe_outcome(state.failures.first)
        << (state.failures.first_detail.empty()
                ? ""
                : " (" + state.failures.first_detail + ")")
        << ": " << state.failures.first_line << '\n';
    err.flush();
    status = exit_failure;
  }
  if (state.sram.start == 0 || state.sram.end == 0) {
    err << "ERROR: the sram bounds __ram_image2_text_start__ and "
           "__ram_image2_text_end__ were not found in application.map\n";
    err.flush();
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
    err << "ERROR: the " << r.region << " bound "
        << (r.bound->start == 0 ? r.start_name : r.end_name)
        << " was not found in application.map\n";
    err.flush();
    status = exit_failure;
  }
  return status;
}

void remove_incomplete_images(run_state& state) {
  std::vector<std::string> removed;
  for (const char* image : {"km4_image2_all.bin", "km0_km4_image2.bin"}) {
    if (std::remove(image) == 0) {
      removed.emplace_back(image);
    } else if (errno != ENOENT) {
      const int error = errno;
      runner::report_error(program, std::string("cannot remove the incomplete "
                                                "image '") +
                                        image + "': " + std::strerror(error));
    }
  }
  if (removed.empty()) return;
  std::string line = std::string(program) + ": removed the incomplete image";
  line += removed.size() == 1 ? " " + removed[0]
                              : "s " + removed[0] + " and " + removed[1];
  *state.err << line << '\n';
  state.err->flush();
}

namespace {

int run_phases(run_state& state) {
  // Two runs at once would mix their images.
  if (runner::lock_package_directory(program, state.package_dir, false) < 0) {
    const int sig = runner::received_signals().signal();
    return sig != 0 ? 128 + sig : exit_failure;
  }
  state.owns_package = true;
  if (!prepare_workspace(state)) return finish_run(state);
  const check_result check = check_forbidden_symbols(state);
  if (check == check_result::refused) return exit_refused;
  if (check == check_result::unreadable) return exit_failure;
  scan_map(state);
  report_ranges(state);
  if (!assemble_application_image(state)) return finish_run(state);
  install_companion_images(state);
  return finish_run(state);
}

}  // namespace

int run(run_state& state, int argc, const char* const* argv) {
  runner::prepare_child_signals();
  runner::catch_stop_signals();
  if (int status = take_arguments(state, argc, argv))
    return status == arguments_answered ? runner::finish_output(program, 0)
                                        : status;
  // The preparation removes files: it must not run anywhere else.
  if (!runner::enter_package_directory(program, state.package_dir))
    return exit_failure;
  int status = runner::finish_output(program, run_phases(state));
  if (state.owns_package && status != exit_success && status != exit_refused)
    remove_incomplete_images(state);
  return status;
}

}  // namespace assembler
