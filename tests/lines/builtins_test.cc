// The built-ins are never looked up as programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/lines/line_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Planted in the working directory and first on PATH, as a sort.exe may lie
// in a package: none of them may run in place of a built-in.
TEST(BuiltIn, NoProgramOfTheSameNameRuns) {
  temp_dir dir;
  const std::string planted = dir.path + "/planted";
  fs::create_directory(planted);
  const std::string work = dir.path + "/work";
  fs::create_directory(work);
  for (const std::string& where : {planted, work})
    for (const char* name :
         {"sort", "cp", "cat", "rm", "sort.exe", "cp.exe", "cat.exe", "printf"})
      write_script(where + "/" + name,
                   "echo planted >>" + sh_quoted(dir.path + "/ran") + "\n");
  write_file(work + "/in.txt", "b\na\n");
  // Empty and relative entries name the working directory to sh.
  const std::vector<std::string> env = {
      "PATH=" + planted + "::.:planted:/usr/bin:/bin", "LC_ALL=C"};
  struct row {
    const char* line;
    const char* out;
  };
  const row rows[] = {
      {"sort in.txt", "a\nb\n"},
      {"cat in.txt", "b\na\n"},
      {"cp in.txt out.txt", ""},
      {"cat out.txt | sort", "a\nb\n"},
      {"/usr/bin/printf 'd\\nc\\n' | sort", "c\nd\n"},
      {"sort in.txt | cat", "a\nb\n"},
      {"rm -f out.txt", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    const process_result result = run_lines_sh(r.line, work, env);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
  }
  EXPECT_FALSE(file_exists(work + "/out.txt"));
  EXPECT_FALSE(file_exists(dir.path + "/ran"));
  // A bare name that is no built-in comes from PATH's absolute entries,
  // never from the working directory.
  const process_result other = run_lines_sh("printf '%s\\n' from-path", work,
                                            {"PATH=::.:planted:/usr/bin:/bin"});
  EXPECT_EQ(other.out, "from-path\n");
  EXPECT_FALSE(file_exists(dir.path + "/ran"));
}

}  // namespace
