#include "assembler/assembler.h"

namespace assembler {

namespace {

constexpr std::string_view program = "image_assembler";
constexpr std::string_view usage =
    "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
    "SYMBOL_CHECK_LIST\n";

// --help or --version as the only argument: answered on standard output.
bool answer_request(run_state& state, int argc, const char* const* argv) {
  if (argc != 2) return false;
  std::ostream& out = *state.commands.echo;
  const std::string_view request = argv[1];
  if (request == "--help") {
    out << usage
        << "       image_assembler --help | --version\n"
           "  PACKAGE_DIR        the package directory: every command runs "
           "there\n"
           "  ELF_PATH           the linked firmware, application.axf\n"
           "  TOOLCHAIN_PREFIX   put before arm-none-eabi-nm etc.; a directory "
           "ends with /\n"
           "  SYMBOL_CHECK_LIST  the symbols the firmware must not use, one a "
           "line\n";
  } else if (request == "--version") {
    out << program << ' ' << FIT_VERSION << '\n';
  } else {
    return false;
  }
  out.flush();
  return true;
}

}  // namespace

int take_arguments(run_state& state, int argc, const char* const* argv) {
  if (answer_request(state, argc, argv)) return arguments_answered;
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

bool note_outcome(run_state& state, int wait_status, bool counts) {
  ++state.commands_run;
  runner::command_outcome outcome = runner::decode_wait_status(wait_status);
  if (outcome.interrupt_signal != 0) {
    state.failures.interrupt_signal = outcome.interrupt_signal;
    return false;
  }
  if (!outcome.succeeded && counts) {
    if (state.failures.count == 0) {
      state.failures.first_line = state.commands.command_line;
      state.failures.first = outcome;
    }
    ++state.failures.count;
  }
  return true;
}

bool run_fixed(run_state& state, std::string_view line, bool counts) {
  int status = runner::run_fixed(state.commands, line);
  return note_outcome(state, status, counts);
}

int finish_run(run_state& state) {
  std::ostream& err = *state.err;
  if (state.failures.interrupt_signal != 0) {
    runner::report_error(program,
                         "interrupted by signal " +
                             std::to_string(state.failures.interrupt_signal) +
                             " while running: " + state.commands.command_line);
    return 128 + state.failures.interrupt_signal;
  }
  int status = exit_success;
  if (state.failures.count > 0) {
    err << "ERROR: " << state.failures.count << " of " << state.commands_run
        << (state.commands_run == 1 ? " command" : " commands")
        << " failed; the first ended with "
        << runner::describe_outcome(state.failures.first) << ": "
        << state.failures.first_line << '\n';
    err.flush();
    status = exit_failure;
  }
  if (state.sram.start == 0 || state.sram.end == 0) {
    err << "ERROR: the sram bounds __ram_image2_text_start__ and "
           "__ram_image2_text_end__ were not found in application.map\n";
    err.flush();
    status = exit_failure;
  }
  return status;
}

int run(run_state& state, int argc, const char* const* argv) {
  if (int status = take_arguments(state, argc, argv))
    return status == arguments_answered ? exit_success : status;
  // The preparation removes files: it must not run anywhere else.
  if (!runner::enter_package_directory(program, state.package_dir))
    return exit_failure;
  if (!prepare_workspace(state)) return finish_run(state);
  if (check_forbidden_symbols(state)) return exit_refused;
  scan_map(state);
  report_ranges(state);
  if (!assemble_application_image(state)) return finish_run(state);
  install_companion_images(state);
  return finish_run(state);
}

}  // namespace assembler
