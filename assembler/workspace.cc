#include "assembler/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "assembler/steps.h"
#include "runner/diagnostics.h"
#include "runner/files.h"
#include "runner/wait_status.h"

namespace assembler {

bool names_package_copy(const std::string& elf_path) {
  return runner::same_file(elf_path, "application.axf");
}

bool remove_old_firmware(run_state& state) {
  state.elf_is_package_copy = names_package_copy(state.elf_path);
  if (state.elf_is_package_copy) return true;
  if (std::remove("application.axf") == 0 || errno == ENOENT) return true;
  const int error = errno;
  runner::report_error(
      std::string("cannot remove the old firmware 'application.axf': ") +
      std::strerror(error));
  return false;
}

void load_map_lines(const std::string& path, std::string& text,
                    std::vector<std::string_view>& lines) {
  // One read of the whole file: the map of a large firmware has hundreds of
  // thousands of lines, and a read per line would cost more than the scan.
  constexpr std::size_t chunk = 1 << 16;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size) + chunk);
  std::ifstream input(path, std::ios::binary);
  while (input) {
    std::size_t have = text.size();
    text.resize(have + chunk);
    input.read(&text[have], static_cast<std::streamsize>(chunk));
    text.resize(have + static_cast<std::size_t>(input.gcount()));
  }

  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

namespace {

// The status that tells what went wrong in "LEFT | RIGHT": an interrupt on
// either side, else the left side's failure, unless it only lost its reader.
int pipeline_outcome(const runner::pipeline_status& status) {
  const runner::command_outcome left = runner::decode_wait_status(status.left);
  const runner::command_outcome right =
      runner::decode_wait_status(status.right);
  if (left.interrupt_signal != 0) return status.left;
  if (right.interrupt_signal != 0) return status.right;
  if (left.succeeded || (left.term_signal == SIGPIPE && !right.succeeded))
    return status.right;
  return status.left;
}

}  // namespace

bool copy_firmware(run_state& state) {
  using runner::argument;
  using runner::literal;
  // cp refuses to copy a file onto itself.
  if (state.elf_is_package_copy) return true;
  const std::string& path = state.elf_path;
  // cp would take a leading "-" as options.
  const std::string source =
      path.empty() || path[0] != '-' ? path : "./" + path;
  // The tools always work on ./application.axf, whatever the file's name.
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");  // both separate there
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return run_step(
      state, literal{"cp "}, argument{source},
      literal{name == "application.axf" ? " ./" : " ./application.axf"});
}

bool prepare_workspace(run_state& state) {
  using runner::argument;
  using runner::literal;
  // The firmware is copied before "*.bin" goes; its name ends in ".axf".
  if (!copy_firmware(state)) return false;
  for (std::string_view line :
       {"rm -f application.map", "rm -f application.asm", "rm -f *.bin",
        "cp tools/macos/image_tool/imgtool_flashloader_vexmor.bin ./"}) {
    if (!run_step_line(state, line)) return false;
  }
  // Both sides of the listing count: an nm that fails would leave a short
  // map, and sort's status alone would pass it.
  if (!may_go_on(state)) return false;
  const auto nm = runner::compose(argument{state.toolchain_prefix},
                                  literal{"arm-none-eabi-nm application.axf"});
  if (!nm) return false;
  if (!note_outcome(state, pipeline_outcome(runner::run_pipeline(
                               state.commands, *nm, "sort > application.map"))))
    return false;
  load_map_lines("application.map", state.map_text, state.map_lines);
  return run_step(state, argument{state.toolchain_prefix},
                  literal{"arm-none-eabi-objdump -d application.axf > "
                          "application.asm"});
}

}  // namespace assembler
