// Runs the project's own scripts where a fault would cost a whole build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using namespace test_support;

// A wrong stage name stops scripts/test before it sets up, configures or
// builds anything: shims in front of PATH record any build tool it starts.
TEST(Scripts, TestChecksEveryStageNameFirst) {
  temp_dir shims;
  const std::string log = shims.path + "/started";
  for (const char* tool : {"cmake", "ctest", "apt-get"})
    write_script(shims.path + "/" + tool, std::string("echo ") + tool + " >> " +
                                              sh_quoted(log) + "\nexit 1\n");
  const char* rows[][2] = {{"gcc", "gcx"}, {"gcx", "lint"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row[0]) + " " + row[1]);
    process_result r =
        run_process({SOURCE_DIR "/scripts/test", row[0], row[1]}, shims.path,
                    {"PATH=" + shims.path + ":" + std::getenv("PATH")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "test: unknown stage 'gcx' (stages: gcc asan tsan libcxx fuzz "
              "lint release windows)\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_FALSE(file_exists(log)) << read_file(log);
  }
}

}  // namespace
