#include <gtest/gtest.h>

#include <string>

#include "assembler/symbol_check.h"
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
  r.state.check_list_path = list;
  r.state.map_lines = {"00000001 T first", "00000002 T second",
                       "00000003 T second_again"};
  EXPECT_EQ(assembler::check_forbidden_symbols(r.state),
            assembler::check_result::refused);
  EXPECT_EQ(r.out.str(), list + "\n");
  EXPECT_EQ(r.err.str(), "\nERROR: \tSecond is not allowed\r\n\n");
}

TEST(CheckForbiddenSymbols, MissingListPassesAndStillPrintsItsPath) {
  recorded_run r;
  r.state.check_list_path = "/nonexistent/check list";
  r.state.map_lines = {"00000001 T anything"};
  EXPECT_EQ(assembler::check_forbidden_symbols(r.state),
            assembler::check_result::passed);
  EXPECT_EQ(r.out.str(), "/nonexistent/check list\n");
  EXPECT_EQ(r.err.str(), "");
}

}  // namespace
