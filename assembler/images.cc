#include "assembler/assembler.h"

namespace assembler {

bool assemble_application_image(run_state& state) {
  using runner::argument;
  using runner::literal;
  using runner::number;
  const argument prefix{state.toolchain_prefix};
  const region_bound& sram = state.sram;
  const region_bound& xip = state.xip;
  const region_bound& psram = state.psram;

  // All cuts, then the raw passes, then the final passes.
  if (!run_composed(state, prefix,
                    literal{"arm-none-eabi-objcopy -j .ram_image2.entry -j "
                            ".ram_image2.text -j .ram_image2.data -Obinary "
                            "./application.axf ./ram_2.r.bin"}))
    return false;
  if (state.has_xip &&
      !run_composed(state, prefix,
                    literal{"arm-none-eabi-objcopy -j .xip_image2.text "
                            "-Obinary ./application.axf ./xip_image2.bin"}))
    return false;
  if (state.has_psram &&
      !run_composed(state, prefix,
                    literal{"arm-none-eabi-objcopy -j .psram_image2.text -j "
                            ".psram_image2.data -Obinary ./application.axf "
                            "./psram_2.r.bin"}))
    return false;
  if (!run_composed(state, literal{"./tools/macos/pick "}, number{sram.start},
                    literal{" "}, number{sram.end},
                    literal{" ram_2.r.bin ram_2.bin raw"}))
    return false;
  if (state.has_psram &&
      !run_composed(state, literal{"./tools/macos/pick "}, number{psram.start},
                    literal{" "}, number{psram.end},
                    literal{" psram_2.r.bin psram_2.bin raw"}))
    return false;
  if (!run_composed(state, literal{"./tools/macos/pick "}, number{sram.start},
                    literal{" "}, number{sram.end},
                    literal{" ram_2.bin ram_2.p.bin"}))
    return false;
  if (state.has_xip &&
      !run_composed(state, literal{"./tools/macos/pick "}, number{xip.start},
                    literal{" "}, number{xip.end},
                    literal{" xip_image2.bin xip_image2.p.bin"}))
    return false;
  if (state.has_psram &&
      !run_composed(state, literal{"./tools/macos/pick "}, number{psram.start},
                    literal{" "}, number{psram.end},
                    literal{" psram_2.bin psram_2.p.bin"}))
    return false;
  if (!join_application_image(state)) return false;
  return run_composed(state, literal{"./tools/macos/pad "},
                      literal{"km4_image2_all.bin 4096"});
}

bool join_application_image(run_state& state) {
  // The join always names all three pieces; cat complains about an absent
  // region's piece, which is expected. So its status only counts when every
  // region is present, and the result is measured instead.
  const bool every_region = state.has_xip && state.has_psram;
  const int before = state.failures.count;
  if (!may_go_on(state)) return false;
  const int status = runner::run_fixed(
      state.commands,
      "cat xip_image2.p.bin ram_2.p.bin psram_2.p.bin > km4_image2_all.bin");
  if (!note_outcome(state, status, every_region)) return false;
  if (state.failures.count != before) return true;

  const runner::command_outcome outcome = runner::decode_wait_status(status);
  long long expected = 0;
  for (const char* piece : {"xip_image2.p.bin", "ram_2.p.bin", "psram_2.p.bin"})
    if (long long size = state.file_size(piece); size > 0) expected += size;
  const long long joined = state.file_size("km4_image2_all.bin");
  if (joined < 0) {
    count_failure(state, outcome, "km4_image2_all.bin is missing");
  } else if (joined != expected || outcome.term_signal != 0 ||
             outcome.exit_status < 0) {
    count_failure(state, outcome,
                  "km4_image2_all.bin holds " + std::to_string(joined) +
                      " of " + std::to_string(expected) + " bytes");
  }
  return true;
}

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
  if (!run_fixed(state, "rm -f bsp/image*.bin")) return false;
  const std::string set{companion_set(state.wake_mode)};
  for (std::string_view file : files) {
    std::string line = "cp bsp/image/PMU_bins/" + set + "/";
    line.append(file).append(" bsp/image");
    if (!run_fixed(state, line)) return false;
  }
  for (std::string_view file : files) {
    std::string line = "cp bsp/image/";
    line.append(file).append(" ./");
    if (!run_fixed(state, line)) return false;
  }
  return run_fixed(state,
                   "cat km0_image2_all.bin km4_image2_all.bin > "
                   "km0_km4_image2.bin");
}

}  // namespace assembler
