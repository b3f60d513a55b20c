// Lines the reader refuses: what sh would read as syntax, which the forms
// never hold outside quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lines/line_runner.h"

namespace {

using namespace test_support;

TEST(RefusedLine, EachIsAnErrorThatNamesTheLineAndRunsNothing) {
  struct row {
    const char* line;
    const char* reason;
  };
  const row rows[] = {
      {"cat a.bin > made.bin; rm -f a.bin",
       "';' outside quotes is shell syntax"},
      {"cat a.bin > made.bin && rm -f a.bin",
       "'&' outside quotes is shell syntax"},
      {"rm -f a.bin &", "'&' outside quotes is shell syntax"},
      {"cat a.bin > made.bin || rm -f a.bin", "'||' is shell syntax"},
      {"rm -f $HOME", "'$' outside quotes is shell syntax"},
      {"rm -f a${x}.bin", "'$' outside quotes is shell syntax"},
      {"rm -f `echo a.bin`", "'`' outside quotes is shell syntax"},
      {"rm -f \"$x\"a.bin", "'$' inside \"...\" is shell syntax"},
      {"rm -f \"`x`\"a.bin", "'`' inside \"...\" is shell syntax"},
      {"cat < a.bin > made.bin", "'<' outside quotes is shell syntax"},
      {"(rm -f a.bin)", "'(' outside quotes is shell syntax"},
      {"cat a.bin 2> made.bin",
       "'2>' redirects a stream other than standard output"},
      {"cat a.bin >> made.bin", "'>>' is shell syntax"},
      {"cat a.bin >| made.bin", "'>|' is shell syntax"},
      {"cat a.bin >& made.bin", "'>&' is shell syntax"},
      {"cat a.bin > made.bin > other.bin", "it holds more than one '>'"},
      {"> made.bin cat a.bin", "'>' has no command before it"},
      {"cat > made.bin a.bin", "'>' and its file are not at the end"},
      {"cat a.bin > made.bin | sort", "'>' and its file are not at the end"},
      {"cat a.bin >", "'>' has no file after it"},
      {"cat a.bin | sort | cat > made.bin", "it holds more than one '|'"},
      {"cat a.bin |", "'|' has no command after it"},
      {"| cat a.bin", "'|' has no command before it"},
      {"", "it holds no command"},
      {" \t ", "it holds no command"},
      {"cat 'a.bin > made.bin", "a single quote is not closed"},
      {"cat \"a.bin > made.bin", "a double quote is not closed"},
      {"cat a.bin > made.bin\\", "it ends in a backslash"},
      {"cat a.bin > made.bin\nrm -f a.bin", "it holds an end of line"},
      {"rm -f ?.bin", "'?' outside quotes is a pattern other than '*'"},
      {"rm -f [a].bin", "'[' outside quotes is a pattern other than '*'"},
      {"rm -f ~/a.bin", "'~' at the start of a word is shell syntax"},
      {"rm -f #a.bin", "'#' at the start of a word is shell syntax"},
      {"rm -f */a.bin",
       "'*' outside quotes is only read in the last part of a path"},
      {"cat a.bin > *.bin", "'*' outside quotes in the file after '>'"},
      {"*.bin", "'*' outside quotes in a command's name"},
      {"X=1 rm -f a.bin", "'X=1' at the start sets a variable"},
      {"if rm -f a.bin", "'if' at the start is shell syntax"},
      {"! rm -f a.bin", "'!' at the start is shell syntax"},
      {"{ rm -f a.bin", "'{' at the start is shell syntax"},
      {"cat a.bin | while x", "'while' at the start is shell syntax"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    temp_dir dir;
    write_file(dir.path + "/a.bin", "a\n");
    const process_result result = run_lines_sh(r.line, dir.path);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string("cannot run the command line '") +
                              r.line + "': " + r.reason + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.bin"});
  }
}

// What sh would read as syntax is plain inside the single-quoted form: an
// ELF path may hold any of it.
TEST(RefusedLine, NothingInsideSingleQuotesIs) {
  temp_dir dir;
  const std::string name = "a;b&&c|d>e<f$HOME`g`(h)*?[i]~#j";
  write_file(dir.path + "/" + name, "x");
  const process_result result =
      run_lines_sh("cp '" + name + "' ./copy.bin", dir.path);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path + "/copy.bin"), "x");
}

}  // namespace
