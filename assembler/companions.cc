#include "assembler/companions.h"

#include <string>

#include "assembler/command_step.h"

namespace assembler {

bool install_companion_images(run_state& state, std::string_view set) {
  static constexpr std::string_view files[] = {
      "km0_boot_all.bin", "km4_boot_all.bin", "km0_image2_all.bin"};
  if (!run_step_line(state, "rm -f bsp/image*.bin")) return false;
  for (std::string_view file : files) {
    std::string line = "cp bsp/image/PMU_bins/";
    line.append(set).append("/").append(file).append(" bsp/image");
    if (!run_step_line(state, line)) return false;
  }
  for (std::string_view file : files) {
    std::string line = "cp bsp/image/";
    line.append(file).append(" ./");
    if (!run_step_line(state, line)) return false;
  }
  return run_step_line(state,
                       "cat km0_image2_all.bin km4_image2_all.bin > "
                       "km0_km4_image2.bin");
}

}  // namespace assembler
