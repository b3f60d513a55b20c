#include <gtest/gtest.h>

#include "assembler/run.h"
#include "tests/assembler/recorded_run.h"

namespace {

using assembler_test::recorded_run;

TEST(RunOutcome, MissingSramBoundsFailTheRun) {
  recorded_run r;
  r.state.sram = {"", "", 0x20000000u, 0};
  EXPECT_EQ(assembler::finish_run(r.state), assembler::exit_failure);
  EXPECT_EQ(r.err.str(),
            "ERROR: the sram bounds __ram_image2_text_start__ and "
            "__ram_image2_text_end__ were not found in application.map\n");
}

}  // namespace
