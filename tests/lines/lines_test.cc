// The line runner's own rules, where it must differ from sh or where sh
// cannot be the reference: refused lines, built-ins that no program may
// stand in for, how a program is found, stops.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lines/program_path.h"
#include "lines/run_line.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

process_result run_lines_sh(const std::string& line, const std::string& cwd,
                            const std::vector<std::string>& env = {}) {
  return run_process({LINES_SH_PATH, "-c", line}, cwd, env);
}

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

TEST(Status, AnExitCodeThatDoesNotFitIsNeverSuccess) {
  EXPECT_EQ(lines::exited_status(0), 0);
  EXPECT_EQ(lines::exited_status(1), 1 << 8);
  EXPECT_EQ(lines::exited_status(255), 255 << 8);
  EXPECT_EQ(lines::exited_status(256), 255 << 8);
  EXPECT_EQ(lines::exited_status(0xC0000135u), 255 << 8);
}

struct captured {
  std::ostringstream out;
  std::ostringstream errors;
  std::vector<std::string> reported;
  lines::run_options options;
  captured() {
    options.out = &out;
    options.errors = &errors;
    options.report = [this](const std::string& m) { reported.push_back(m); };
  }
};

TEST(Messages, WhereEachGoes) {
  temp_dir dir;
  const std::string a = dir.path + "/a.txt";
  write_file(a, "a\n");
  captured c;
  EXPECT_EQ(
      lines::run_line("cat " + sh_quoted(a) + " missing-piece", c.options),
      1 << 8);
  EXPECT_EQ(lines::run_line("no-such-program-here x", c.options), 127 << 8);
  EXPECT_EQ(lines::run_line(
                "cat " + sh_quoted(a) + " > " + sh_quoted(dir.path + "/no/x"),
                c.options),
            1 << 8);
  EXPECT_EQ(lines::run_line("cat a; b", c.options), 1 << 8);
  EXPECT_EQ(c.out.str(), "a\n");
  EXPECT_EQ(c.errors.str(),
            "cat: missing-piece: No such file or directory\n"
            "no-such-program-here: not found\n");
  const std::vector<std::string> reported = {
      "cannot create '" + dir.path + "/no/x': No such file or directory",
      "cannot run the command line 'cat a; b': ';' outside quotes is shell "
      "syntax"};
  EXPECT_EQ(c.reported, reported);
}

TEST(Stop, NothingStartsOnceOneIsRecorded) {
  temp_dir dir;
  const std::string marker = sh_quoted(dir.path + "/made");
  captured c;
  c.options.stopped = [] { return SIGTERM; };
  for (const std::string& line :
       {"/usr/bin/touch " + marker, "cp /dev/null " + marker,
        "/usr/bin/touch " + marker + " | sort",
        "cat /dev/null | /usr/bin/touch " + marker}) {
    SCOPED_TRACE(line);
    const lines::line_statuses s = lines::run_line_statuses(line, c.options);
    for (int status : s.each) EXPECT_EQ(status, lines::not_started_status);
  }
  EXPECT_FALSE(file_exists(dir.path + "/made"));
}

// A stop recorded while programs run reaches them: the recorded signal,
// then SIGKILL for one that ignores it.
TEST(Stop, ARecordedStopEndsThePrograms) {
  struct row {
    const char* line;
    int left_signal;
    bool right_runs;
  };
  const row rows[] = {
      {"/bin/sleep 30", SIGTERM, false},
      {"/bin/sleep 30 | sort", SIGTERM, false},
      {"/bin/sleep 30 | /bin/sleep 30", SIGTERM, true},
      {"/bin/sh -c 'trap \"\" TERM; exec /bin/sleep 30'", SIGKILL, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    std::atomic<int> stop{0};
    captured c;
    c.options.stopped = [&stop] { return stop.load(); };
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.store(SIGTERM);
    });
    const lines::line_statuses s = lines::run_line_statuses(r.line, c.options);
    stopper.join();
    ASSERT_FALSE(s.each.empty());
    EXPECT_TRUE(WIFSIGNALED(s.each[0]));
    EXPECT_EQ(WTERMSIG(s.each[0]), r.left_signal);
    if (s.each.size() == 2 && r.right_runs) {
      EXPECT_TRUE(WIFSIGNALED(s.each[1]));
    } else if (s.each.size() == 2) {
      EXPECT_EQ(s.each[1], lines::not_started_status);
    }
  }
}

}  // namespace
