// How a first word becomes the file to start, by the POSIX and the
// Windows rules.
#include "lines/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(FindProgram, PathsAndNames) {
  temp_dir dir;
  const std::string bin = dir.path + "/bin";
  fs::create_directories(bin + "/dir");
  write_script(bin + "/tool", "");
  write_script(bin + "/tool.exe", "");
  write_file(bin + "/data", "");
  lines::lookup_rules posix;
  posix.search_path = "::.:bin:" + bin;
  lines::lookup_rules windows;
  windows.search_path = ";.;bin;" + bin;
  windows.separator = ';';
  windows.suffix = ".exe";
  windows.backslash_separates = true;
  struct row {
    const char* word;
    const lines::lookup_rules& rules;
    std::optional<std::string> found;
  };
  const row rows[] = {
      {"tool", posix, bin + "/tool"},
      {"data", posix, std::nullopt},  // not executable
      {"dir", posix, std::nullopt},
      {"", posix, std::nullopt},
      {"./tools/macos/pick", posix, "./tools/macos/pick"},
      {"nowhere/tool", posix, "nowhere/tool"},
      {"tool", windows, bin + "/tool.exe"},
      {"./tools/macos/pick", windows, "./tools/macos/pick.exe"},
      {"tools\\macos\\pick", windows, "tools\\macos\\pick.exe"},
      {"x.y/pick", windows, "x.y/pick.exe"},
      {"./pick.sh", windows, "./pick.sh"},
      {"C:\\arm\\bin\\arm-none-eabi-nm", windows,
       "C:\\arm\\bin\\arm-none-eabi-nm.exe"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(lines::find_program(r.word, r.rules), r.found);
  }
}

}  // namespace
