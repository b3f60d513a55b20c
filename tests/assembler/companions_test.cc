#include "assembler/companions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/assembler/recorded_run.h"
#include "tests/support/package.h"

namespace {

using assembler_test::recorded_run;

TEST(CompanionImages, EightCommandsForTheSelectedSet) {
  recorded_run r;
  EXPECT_TRUE(assembler::install_companion_images(r.state, "D26_PA21"));
  EXPECT_EQ(r.ran, test_support::expected_companion_commands("D26_PA21"));
  // Written out, so that the helper the end-to-end tests share is pinned too.
  EXPECT_EQ(r.ran, (std::vector<std::string>{
                       "rm -f bsp/image*.bin",
                       "cp bsp/image/PMU_bins/D26_PA21/km0_boot_all.bin "
                       "bsp/image",
                       "cp bsp/image/PMU_bins/D26_PA21/km4_boot_all.bin "
                       "bsp/image",
                       "cp bsp/image/PMU_bins/D26_PA21/km0_image2_all.bin "
                       "bsp/image",
                       "cp bsp/image/km0_boot_all.bin ./",
                       "cp bsp/image/km4_boot_all.bin ./",
                       "cp bsp/image/km0_image2_all.bin ./",
                       "cat km0_image2_all.bin km4_image2_all.bin > "
                       "km0_km4_image2.bin",
                   }));
}

}  // namespace
