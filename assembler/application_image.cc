#include "assembler/application_image.h"

#include <string>
#include <string_view>

#include "assembler/command_step.h"

namespace assembler {

namespace {

enum class tool { objcopy, pick };

// One command of the application image: objcopy cuts a region's sections
// out of the firmware, pick passes a piece with the region's bounds. The
// rows run in this order: all cuts, then the raw passes, then the final
// passes; a row of an absent region is left out.
struct image_step {
  tool by;
  region of;
  std::string_view arguments;
};

constexpr image_step image_steps[] = {
    {tool::objcopy, region::sram,
     "-j .ram_image2.entry -j .ram_image2.text -j .ram_image2.data -Obinary "
     "./application.axf ./ram_2.r.bin"},
    {tool::objcopy, region::xip,
     "-j .xip_image2.text -Obinary ./application.axf ./xip_image2.bin"},
    {tool::objcopy, region::psram,
     "-j .psram_image2.text -j .psram_image2.data -Obinary ./application.axf "
     "./psram_2.r.bin"},
    {tool::pick, region::sram, "ram_2.r.bin ram_2.bin raw"},
    {tool::pick, region::psram, "psram_2.r.bin psram_2.bin raw"},
    {tool::pick, region::sram, "ram_2.bin ram_2.p.bin"},
    {tool::pick, region::xip, "xip_image2.bin xip_image2.p.bin"},
    {tool::pick, region::psram, "psram_2.bin psram_2.p.bin"},
};

// The final pieces in the order of the image.
constexpr const char* final_pieces[] = {"xip_image2.p.bin", "ram_2.p.bin",
                                        "psram_2.p.bin"};

bool run_image_step(run_state& state, const map_facts& map,
                    const std::string& toolchain_prefix,
                    const image_step& step) {
  using runner::argument;
  using runner::literal;
  using runner::number;
  if (step.by == tool::objcopy)
    return run_step(state, argument{toolchain_prefix},
                    literal{"arm-none-eabi-objcopy "}, literal{step.arguments});
  const region_bound& bounds = map.bound(step.of);
  return run_step(state, literal{"./tools/macos/pick "}, number{bounds.start},
                  literal{" "}, number{bounds.end}, literal{" "},
                  literal{step.arguments});
}

// The join of the pieces into km4_image2_all.bin, which must hold every
// piece that exists. False when the run must stop.
bool join_application_image(run_state& state, const map_facts& map) {
  // The join always names all three pieces; cat complains about an absent
  // region's piece, which is expected. So its status only counts when every
  // region is present, and the result is measured instead.
  const bool every_region = map.has(region::xip) && map.has(region::psram);
  const step_outcome step = take_step(
      state,
      [](runner::command_runner& commands) {
        return runner::run_command(commands,
                                   "cat xip_image2.p.bin ram_2.p.bin "
                                   "psram_2.p.bin > km4_image2_all.bin");
      },
      every_region);
  if (!step.go_on) return false;
  const runner::command_outcome outcome =
      runner::decode_wait_status(step.wait_status);
  // Counted once: a join whose status failed needs no measuring.
  if (every_region && !outcome.succeeded) return true;

  long long expected = 0;
  for (const char* piece : final_pieces)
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

}  // namespace

bool assemble_application_image(run_state& state, const map_facts& map,
                                const std::string& toolchain_prefix) {
  for (const image_step& step : image_steps)
    if (map.in_image(step.of) &&
        !run_image_step(state, map, toolchain_prefix, step))
      return false;
  if (!join_application_image(state, map)) return false;
  return run_step_line(state, "./tools/macos/pad km4_image2_all.bin 4096");
}

}  // namespace assembler
