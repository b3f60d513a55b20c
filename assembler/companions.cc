#include "assembler/companions.h"

#include <string>

#include "assembler/steps.h"

namespace assembler {

std::string_view companion_set(std::int32_t wake_mode) {
  switch (wake_mode) {
    case 102:
      return "DS_RTC";
    case 201:
      return "TL_UART";
    case 202:
      return "TL_RTC";
    case 103:
    case 203:
      return "D16_PA25";
    case 104:
    case 204:
      return "D17_PA26";
    case 105:
    case 205:
      return "D26_PA21";
    case 106:
    case 206:
      return "D27_PA20";
    default:
      return "NONE";  // 101, 0 and anything else
  }
}

bool install_companion_images(run_state& state) {
  static constexpr std::string_view files[] = {
      "km0_boot_all.bin", "km4_boot_all.bin", "km0_image2_all.bin"};
  if (!run_step_line(state, "rm -f bsp/image*.bin")) return false;
  const std::string set{companion_set(state.wake_mode)};
  for (std::string_view file : files) {
    std::string line = "cp bsp/image/PMU_bins/" + set + "/";
    line.append(file).append(" bsp/image");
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
