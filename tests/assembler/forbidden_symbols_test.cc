#include "assembler/forbidden_symbols.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/assembler/recorded_run.h"
#include "tests/support/process.h"

namespace {

using assembler_test::recorded_run;

TEST(CheckForbiddenSymbols, FirstEntryThatHitsIsTheOnlyOneReported) {
  test_support::temp_dir dir;
  std::string list = dir.path + "/check_list";
  test_support::write_file(list,
                           "absent never here\n"
                           "second\tSecond is not allowed\r\n"
                           "first First is not allowed\n");
  recorded_run r;
  EXPECT_EQ(
      assembler::check_forbidden_symbols(
          list,
          {"00000001 T first", "00000002 T second", "00000003 T second_again"},
          r.out),
      assembler::check_result::refused);
  EXPECT_EQ(r.out.str(), list + "\n");
  EXPECT_EQ(r.err.str(), "\nERROR: \tSecond is not allowed\r\n\n");
}

TEST(CheckForbiddenSymbols, MissingListPassesAndStillPrintsItsPath) {
  recorded_run r;
  EXPECT_EQ(assembler::check_forbidden_symbols("/nonexistent/check list",
                                               {"00000001 T anything"}, r.out),
            assembler::check_result::passed);
  EXPECT_EQ(r.out.str(), "/nonexistent/check list\n");
  EXPECT_EQ(r.err.str(), "");
}

}  // namespace
