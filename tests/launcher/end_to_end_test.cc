#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/shell_quote.h"
#include "tests/launcher/timed_process.h"
#include "tests/support/process.h"

namespace {

using launcher_test::lines_of;
using launcher_test::run_timed;
using launcher_test::timed_line;
using launcher_test::timed_result;
using test_support::file_exists;
using test_support::must_run;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

std::string sh_quoted(const std::string& text) {
  return runner::quote_argument(text);
}

const std::string launcher_path = UPLOAD_LAUNCHER_PATH;
const std::string tool = "tools/macos/image_tool/vexmor_image_tool";
const std::string prompt_and_countdown =
    "Please enter the upload mode (wait 5s)\n"
    "    05\n    04\n    03\n    02\n    01\n";
const std::string done = "    Upload Image done. ";

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : path;
}

// A package directory whose upload tool logs its arguments and working
// directory, waits `seconds` and exits with `status`.
struct package {
  temp_dir dir;
  std::string log = dir.path + "/tool.log";

  void add_tool(const std::string& seconds, int status) {
    must_run("mkdir -p " + sh_quoted(dir.path + "/tools/macos/image_tool"));
    write_file(dir.path + "/" + tool,
               "#!/bin/sh\n"
               "{ for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
               "  printf 'cwd=%s\\n' \"$(pwd -P)\"; } > " +
                   sh_quoted(log) +
                   "\n"
                   "sleep " +
                   seconds +
                   "\n"
                   "exit " +
                   std::to_string(status) + "\n");
    must_run("chmod +x " + sh_quoted(dir.path + "/" + tool));
  }
};

// Standard output without the one echoed command line, which the worker
// writes at no fixed place in the progress line.
std::string without_echo(const std::string& out, const std::string& echo) {
  const size_t at = out.find(echo, prompt_and_countdown.size());
  if (at == std::string::npos) return out + "[echo missing]";
  return out.substr(0, at) + out.substr(at + echo.size());
}

std::string progress_line(int dots) {
  return "Uploading." + std::string(size_t(dots), '.') + done + "\n";
}

const timed_line* find_line(const std::vector<timed_line>& lines,
                            const std::string& ending) {
  for (const auto& l : lines)
    if (l.text.size() >= ending.size() &&
        l.text.compare(l.text.size() - ending.size(), ending.size(), ending) ==
            0)
      return &l;
  return nullptr;
}

TEST(LauncherRun, CountdownDotsAndToolArguments) {
  package p;
  p.add_tool("1.55", 0);
  const timed_result r =
      run_timed({launcher_path, p.dir.path,
                 "-p /dev/ttyUSB0  -b\t1500000 \"it's\"", "my board"},
                "/");

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string echo =
      "./" + tool + " -p /dev/ttyUSB0  -b\t1500000 'it'\\''s' 'my board'\n";
  EXPECT_EQ(without_echo(r.out, echo), prompt_and_countdown + progress_line(3));

  // Each countdown line comes after its own one-second wait.
  const auto out = lines_of(r, 1);
  ASSERT_GE(out.size(), 6u);
  for (size_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(out[i].text);
    const double gap = out[i].seconds - out[i - 1].seconds;
    EXPECT_GE(gap, 0.9);
    EXPECT_LE(gap, 2.5);
  }

  EXPECT_EQ(read_file(p.log),
            "<-p>\n</dev/ttyUSB0>\n<-b>\n<1500000>\n<it's>\n<my board>\n"
            "cwd=" +
                real_path(p.dir.path) + "\n");
}

TEST(LauncherRun, ToolThatEndsAtOnceGivesNoDot) {
  package p;
  p.add_tool("0", 0);
  const timed_result r = run_timed({launcher_path, p.dir.path, ""}, "/");

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_echo(r.out, "./" + tool + " \n"),
            prompt_and_countdown + progress_line(0));
  EXPECT_EQ(read_file(p.log), "cwd=" + real_path(p.dir.path) + "\n");
}

TEST(LauncherRun, MissingToolGivesNoDotAndFails) {
  package p;
  const timed_result r = run_timed({launcher_path, p.dir.path, "-p COM3"}, "/");

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(without_echo(r.out, "./" + tool + " -p COM3\n"),
            prompt_and_countdown + progress_line(0));
  // The shell's own complaint, then the launcher's verdict.
  const auto err = lines_of(r, 2);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err.back().text, "ERROR: upload failed: exit status 127");
}

TEST(LauncherRun, FailingToolEndsWithErrorAfterDoneText) {
  package p;
  p.add_tool("0.55", 3);
  const timed_result r = run_timed({launcher_path, p.dir.path, "-p COM3"}, "/");

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(without_echo(r.out, "./" + tool + " -p COM3\n"),
            prompt_and_countdown + progress_line(1));
  EXPECT_EQ(r.err, "ERROR: upload failed: exit status 3\n");
  const timed_line* done_line = find_line(r.lines, done);
  const timed_line* error_line = find_line(r.lines, "exit status 3");
  ASSERT_NE(done_line, nullptr);
  ASSERT_NE(error_line, nullptr);
  EXPECT_LT(done_line, error_line);
  EXPECT_LE(done_line->seconds, error_line->seconds);
}

// The decoy lies where the tool's relative path would lead from the caller's
// directory; it must not run.
TEST(LauncherRun, MissingPackageDirectoryRunsNothing) {
  temp_dir caller;
  const std::string marker = caller.path + "/decoy-ran";
  must_run("mkdir -p " + sh_quoted(caller.path + "/tools/macos/image_tool"));
  write_file(caller.path + "/" + tool,
             "#!/bin/sh\ntouch " + sh_quoted(marker) + "\n");
  must_run("chmod +x " + sh_quoted(caller.path + "/" + tool));

  const timed_result r =
      run_timed({launcher_path, "no-such-package", "-p COM3"}, caller.path);

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "upload_launcher: error: cannot enter package directory "
            "'no-such-package': No such file or directory\n");
  EXPECT_FALSE(file_exists(marker));
}

TEST(LauncherRun, FewerThanTwoArgumentsIsUsage) {
  package p;
  p.add_tool("0", 0);
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {launcher_path}, {launcher_path, p.dir.path}}) {
    SCOPED_TRACE(argv.size());
    const timed_result r = run_timed(argv, p.dir.path);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT\n");
  }
  EXPECT_FALSE(file_exists(p.log));
}

TEST(LauncherRun, UnclosedQuoteEndsBeforeThePrompt) {
  package p;
  p.add_tool("0", 0);
  const timed_result r =
      run_timed({launcher_path, p.dir.path, "--name 'my board"}, "/");

  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "upload_launcher: error: the upload argument has an unclosed "
            "quote\n");
  EXPECT_FALSE(file_exists(p.log));
}

TEST(LauncherRun, HelpAndVersionOnlyAlone) {
  package p;
  p.add_tool("0", 0);
  struct row {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      {{"--help"},
       0,
       "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT [ARGUMENT...]\n"
       "       upload_launcher --help | --version\n"
       "  PACKAGE_DIR      the package directory: the upload tool runs there\n"
       "  UPLOAD_ARGUMENT  the upload tool's options, as one argument of "
       "shell words\n"
       "  ARGUMENT         one more word for the upload tool, as it is\n",
       ""},
      {{"--version"}, 0, "upload_launcher 0.1.0\n", ""},
      {{"-h"}, 2, "", "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT\n"},
      {{"--help", "--port x"},
       1,
       "",
       "upload_launcher: error: cannot enter package directory '--help': No "
       "such file or directory\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[0] + " and " + std::to_string(r.args.size() - 1));
    std::vector<std::string> argv = {launcher_path};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const timed_result t = run_timed(argv, p.dir.path);
    EXPECT_EQ(t.exit_status, r.status);
    EXPECT_EQ(t.out, r.out);
    EXPECT_EQ(t.err, r.err);
  }
  EXPECT_FALSE(file_exists(p.log));
}

}  // namespace

namespace {

// The sample package, with its stand-in tool, in `dir`, and a 5-byte image
// to upload.
std::string sample_package_with_image(const temp_dir& dir) {
  const std::string package = dir.path + "/package";
  must_run(sh_quoted(SAMPLE_DIR "/make-package") + " " + sh_quoted(package) +
           " " + sh_quoted(SAMPLE_TOOLS_BIN));
  write_file(package + "/km0_km4_image2.bin", "12345");
  return package;
}

// The sample package's own stand-in tool, as the demo runs it.
TEST(LauncherRun, SamplePackageToolThatFails) {
  temp_dir dir;
  const std::string package = sample_package_with_image(dir);
  const std::string log = dir.path + "/tool.log";
  const test_support::process_result r = test_support::run_process(
      {launcher_path, package, "--port /dev/ttyUSB0 --speed 1500000"}, dir.path,
      {"STANDIN_UPLOAD_SECONDS=0.55", "STANDIN_UPLOAD_EXIT=3",
       "STANDIN_UPLOAD_LOG=" + log});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "vexmor_image_tool: upload failed\n"
            "ERROR: upload failed: exit status 3\n");
  const std::string echo =
      "./" + tool + " --port /dev/ttyUSB0 --speed 1500000\n";
  const std::string said =
      "vexmor_image_tool: uploading km0_km4_image2.bin (5 bytes) with "
      "options: --port /dev/ttyUSB0 --speed 1500000\n";
  EXPECT_EQ(without_echo(without_echo(r.out, echo), said),
            prompt_and_countdown + progress_line(1));
  EXPECT_EQ(read_file(log), "--port\n/dev/ttyUSB0\n--speed\n1500000\ncwd=" +
                                real_path(package) + "\n");
}

// Standard output and standard error on one pipe, as in an IDE's log: the
// tool's own words come after its command line.
TEST(LauncherRun, ToolOutputFollowsItsCommandLineOnOnePipe) {
  temp_dir dir;
  const std::string package = sample_package_with_image(dir);
  const test_support::process_result r = test_support::run_process_joined(
      {launcher_path, package, "-p COM3"}, dir.path,
      {"STANDIN_UPLOAD_SECONDS=0.55", "STANDIN_UPLOAD_EXIT=3"});

  EXPECT_EQ(r.exit_status, 1);
  const size_t echo = r.out.find("./" + tool + " -p COM3\n");
  const size_t said = r.out.find(
      "vexmor_image_tool: uploading km0_km4_image2.bin (5 bytes) with "
      "options: -p COM3\n");
  const size_t failed = r.out.find("vexmor_image_tool: upload failed\n");
  ASSERT_NE(echo, std::string::npos) << r.out;
  ASSERT_NE(said, std::string::npos) << r.out;
  ASSERT_NE(failed, std::string::npos) << r.out;
  EXPECT_LT(echo, said) << r.out;
  EXPECT_LT(said, failed) << r.out;
  // The worker's echo may come before "Uploading." or after it: the two
  // threads are not ordered.
  EXPECT_EQ(r.out.substr(0, prompt_and_countdown.size()), prompt_and_countdown);
  EXPECT_NE(r.out.find("Uploading.", prompt_and_countdown.size()),
            std::string::npos)
      << r.out;
  const std::string verdict = "ERROR: upload failed: exit status 3\n";
  ASSERT_GE(r.out.size(), verdict.size());
  EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict);
}

}  // namespace
