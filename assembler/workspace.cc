#include <sys/stat.h>

#include <csignal>

#include "assembler/assembler.h"

namespace assembler {

void load_map_lines(std::ifstream& input, const std::string& path,
                    std::string& text, std::vector<std::string_view>& lines) {
  // One read of the whole file: the map of a large firmware has hundreds of
  // thousands of lines, and a read per line would cost more than the scan.
  constexpr std::size_t chunk = 1 << 16;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size) + chunk);
  input.open(path);
  while (input) {
    std::size_t have = text.size();
    text.resize(have + chunk);
    input.read(&text[have], static_cast<std::streamsize>(chunk));
    text.resize(have + static_cast<std::size_t>(input.gcount()));
  }
  input.close();

  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

namespace {

bool is_package_copy(const std::string& elf_path) {
  struct stat given;
  struct stat copy;
  return stat(elf_path.c_str(), &given) == 0 &&
         stat("application.axf", &copy) == 0 && given.st_dev == copy.st_dev &&
         given.st_ino == copy.st_ino;
}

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
  if (is_package_copy(state.elf_path)) return true;
  const std::string& path = state.elf_path;
  // cp would take a leading "-" as options.
  const std::string source =
      path.empty() || path[0] != '-' ? path : "./" + path;
  // The tools always work on ./application.axf, whatever the file's name.
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return run_composed(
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
    if (!run_fixed(state, line)) return false;
  }
  // Both sides of the listing count: an nm that fails would leave a short
  // map, and sort's status alone would pass it.
  const std::string nm =
      runner::compose(state.commands, argument{state.toolchain_prefix},
                      literal{"arm-none-eabi-nm application.axf"});
  if (!note_outcome(state, pipeline_outcome(runner::run_pipeline(
                               state.commands, nm, "sort > application.map"))))
    return false;
  load_map_lines(state.input, "application.map", state.map_text,
                 state.map_lines);
  return run_composed(state, argument{state.toolchain_prefix},
                      literal{"arm-none-eabi-objdump -d application.axf > "
                              "application.asm"});
}

}  // namespace assembler
