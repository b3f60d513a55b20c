#include "assembler/assembler.h"

namespace assembler {

void load_map_lines(std::ifstream& input, const std::string& path,
                    std::vector<std::string>& lines) {
  input.open(path);
  std::string line;
  while (std::getline(input, line)) lines.push_back(line);
  input.close();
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
  load_map_lines(state.input, "application.map", state.map_lines);
  return run_composed(state, argument{state.toolchain_prefix},
                      literal{"arm-none-eabi-objdump -d application.axf > "
                              "application.asm"});
}

}  // namespace assembler
