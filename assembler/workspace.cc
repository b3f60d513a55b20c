#include <sys/stat.h>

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

bool prepare_workspace(run_state& state) {
  using runner::argument;
  using runner::literal;
  // The firmware is copied before "*.bin" goes; its name ends in ".axf".
  if (!run_composed(state, literal{"cp "}, argument{state.elf_path},
                    literal{" ./"}))
    return false;
  for (std::string_view line :
       {"rm -f application.map", "rm -f application.asm", "rm -f *.bin",
        "cp tools/macos/image_tool/imgtool_flashloader_vexmor.bin ./"}) {
    if (!run_fixed(state, line)) return false;
  }
  if (!run_composed(state, argument{state.toolchain_prefix},
                    literal{"arm-none-eabi-nm application.axf | sort > "
                            "application.map"}))
    return false;
  load_map_lines(state.input, "application.map", state.map_text,
                 state.map_lines);
  return run_composed(state, argument{state.toolchain_prefix},
                      literal{"arm-none-eabi-objdump -d application.axf > "
                              "application.asm"});
}

}  // namespace assembler
