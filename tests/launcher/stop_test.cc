// Signals that come at any moment of an upload: each ends the launcher
// within about a second with 128 + the signal, the tool with it, and a
// message that names the upload only if it ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/package.h"
#include "tests/support/pty.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const std::string launcher_path = UPLOAD_LAUNCHER_PATH;
const std::string tool = "tools/macos/image_tool/vexmor_image_tool";
const std::string tool_line = "./" + tool + " -p COM3";

const std::string program = "upload_launcher";

// A package whose upload tool writes its pid to `mark`, then runs `body`,
// in which $until names a FIFO that release() writes a line to.
struct upload_package {
  sample_package pkg;
  std::string mark = pkg.dir.path + "/uploading";
  std::string until = pkg.dir.path + "/until";

  // `prelude` runs before the mark is written.
  explicit upload_package(const std::string& body,
                          const std::string& prelude = "") {
    mkfifo(until.c_str(), 0600);
    write_script(pkg.path + "/" + tool, prelude + "until=" + sh_quoted(until) +
                                            "\necho $$ > " +
                                            sh_quoted(mark + ".new") + "; mv " +
                                            sh_quoted(mark + ".new") + " " +
                                            sh_quoted(mark) + "\n" + body);
  }
  started_process start() const {
    return start_process({launcher_path, pkg.path, "-p COM3"}, pkg.dir.path);
  }
  int tool_pid() const { return std::stoi(read_file(mark)); }
  // Lets a tool that reads the FIFO end.
  void release() const {
    if (!write_to_fifo(until, 5))
      ADD_FAILURE() << "the upload tool never waited";
  }
};

TEST(LauncherStops, StopDuringTheUploadEndsTheToolAtOnce) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    upload_package p("exec sleep 30\n");
    started_process run = p.start();
    ASSERT_TRUE(wait_for_file(p.mark, 20));
    const int tool_pid = p.tool_pid();
    const auto sent = clock_type::now();
    kill(run.pid, sig);
    const process_result r = wait_process(run);
    EXPECT_LT(seconds_since(sent), 2.0);
    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_EQ(r.err,
              stop_line(program, sig, "while running: " + tool_line) + "\n");
    EXPECT_NE(r.out.find("    Upload Image done. \n"), std::string::npos);
    EXPECT_TRUE(process_gone(tool_pid));
    if (!process_gone(tool_pid)) kill(tool_pid, SIGKILL);
  }
}

// The interrupt is the launcher's answer, whatever the tool makes of it.
TEST(LauncherStops,
     InterruptDuringTheUploadEndsTheLauncherThoughTheToolSucceeds) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    upload_package p("read -r go < \"$until\"\nexit 0\n", "trap '' INT QUIT\n");
    started_process run = p.start();
    ASSERT_TRUE(wait_for_file(p.mark, 20));
    kill(run.pid, sig);
    usleep(200000);
    p.release();
    const process_result r = wait_process(run);
    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_EQ(r.err,
              stop_line(program, sig, "while running: " + tool_line) + "\n");
  }
}

// A stop that comes after the tool ended, while the progress line is still
// finishing, counts too.
TEST(LauncherStops, StopJustAfterTheToolEndedCounts) {
  upload_package p(
      "read -r go < \"$until\"\n" + find_ancestor("upload_launcher") +
      "\n( sleep 0.15; kill -TERM $p ) </dev/null >/dev/null 2>&1 &\n"
      "exit 0\n");
  started_process run = p.start();
  ASSERT_TRUE(wait_for_file(p.mark, 20));
  // Released just after a dot, so the next one is half a second away.
  ASSERT_TRUE(wait_for_text(run.out_path, "Uploading.", 2));
  usleep(550000);
  p.release();
  const process_result r = wait_process(run);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.err,
            stop_line(program, SIGTERM, "after running: " + tool_line) + "\n");
}

TEST(LauncherStops, StopDuringTheCountdownRunsNothing) {
  upload_package p("exit 0\n");
  started_process run = p.start();
  ASSERT_TRUE(wait_for_text(run.out_path, "    05\n", 5));
  const auto sent = clock_type::now();
  kill(run.pid, SIGTERM);
  const process_result r = wait_process(run);
  EXPECT_LT(seconds_since(sent), 0.5);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.out, "Please enter the upload mode (wait 5s)\n    05\n");
  EXPECT_EQ(r.err,
            stop_line(program, SIGTERM, "before the first command") + "\n");
  EXPECT_FALSE(file_exists(p.mark));
}

#ifdef F_GETPIPE_SZ
// A stop that comes after the countdown's last wait, while its last line is
// being written, still ends the launcher before the upload: no done text
// for an upload that never ran.
TEST(LauncherStops, StopAfterTheCountdownRunsNothing) {
  upload_package p("exit 0\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Full but for the prompt and four countdown lines: "    01" must wait.
  const int size = fcntl(out[1], F_GETPIPE_SZ);
  const std::string before =
      "Please enter the upload mode (wait 5s)\n    05\n    04\n    03\n    "
      "02\n";
  const std::string filler(size_t(size) - before.size(), 'x');
  ASSERT_EQ(write(out[1], filler.data(), filler.size()),
            ssize_t(filler.size()));
  temp_dir logs;
  const int err = open((logs.path + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = start_with_streams({launcher_path, p.pkg.path, "-p COM3"},
                                       p.pkg.dir.path, out[1], err);
  close(out[1]);
  close(err);
  usleep(5800000);  // the countdown is over; "    01" waits for room
  kill(pid, SIGTERM);
  usleep(200000);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    shown.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(shown.substr(filler.size()), before + "    01\n");
  EXPECT_EQ(read_file(logs.path + "/err"),
            stop_line(program, SIGTERM, "before the first command") + "\n");
  EXPECT_FALSE(file_exists(p.mark));
}
#endif

TEST(LauncherStops, StopWhileWaitingForABuild) {
  upload_package p("exit 0\n");
  const std::string picking = p.pkg.dir.path + "/picking";
  wrap_pick(p.pkg.path, "touch " + sh_quoted(picking) + "; sleep 30\n");
  started_process build =
      start_process({IMAGE_ASSEMBLER_PATH, p.pkg.path, firmware(), "", "none"},
                    p.pkg.dir.path);
  ASSERT_TRUE(wait_for_file(picking, 20));
  started_process run = p.start();
  const std::string waiting =
      "upload_launcher: waiting for another run in '" + p.pkg.path + "'\n";
  ASSERT_TRUE(wait_for_text(run.err_path, waiting, 10));
  const auto sent = clock_type::now();
  kill(run.pid, SIGTERM);
  const process_result r = wait_process(run);
  EXPECT_LT(seconds_since(sent), 1.0);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.err, waiting +
                       stop_line(program, SIGTERM,
                                 "while waiting for another "
                                 "run in '" +
                                     p.pkg.path + "'") +
                       "\n");
  EXPECT_FALSE(file_exists(p.mark));
  kill(build.pid, SIGTERM);
  wait_process(build);
}

// A build stopped while it waits behind an upload leaves the images under
// upload alone.
TEST(LauncherStops, BuildStoppedBehindAnUploadLeavesItsImages) {
  upload_package p("read -r go < \"$until\"\nexit 0\n");
  write_file(p.pkg.path + "/km0_km4_image2.bin", "under upload");
  write_file(p.pkg.path + "/km4_image2_all.bin", "under upload");
  started_process upload = p.start();
  ASSERT_TRUE(wait_for_file(p.mark, 20));
  started_process build =
      start_process({IMAGE_ASSEMBLER_PATH, p.pkg.path, firmware(), "", "none"},
                    p.pkg.dir.path);
  const std::string waiting =
      "image_assembler: waiting for another run in '" + p.pkg.path + "'\n";
  ASSERT_TRUE(wait_for_text(build.err_path, waiting, 5));
  kill(build.pid, SIGTERM);
  const process_result b = wait_process(build);
  EXPECT_EQ(b.exit_status, 128 + SIGTERM);
  EXPECT_EQ(b.err, waiting +
                       "image_assembler: error: stopped by signal 15 "
                       "while waiting for another run in '" +
                       p.pkg.path + "'\n");
  EXPECT_EQ(read_file(p.pkg.path + "/km0_km4_image2.bin"), "under upload");
  EXPECT_EQ(read_file(p.pkg.path + "/km4_image2_all.bin"), "under upload");
  p.release();
  EXPECT_EQ(wait_process(upload).exit_status, 0);
}

// Uploads only read the images: two of one package run side by side.
TEST(LauncherStops, TwoUploadsAtOnceDoNotWaitForEachOther) {
  upload_package p("read -r go < \"$UNTIL\"\nexit 0\n");
  const std::string second_until = p.pkg.dir.path + "/until2";
  mkfifo(second_until.c_str(), 0600);
  started_process first = start_process({launcher_path, p.pkg.path, "-p COM3"},
                                        p.pkg.dir.path, {"UNTIL=" + p.until});
  ASSERT_TRUE(wait_for_file(p.mark, 20));
  unlink(p.mark.c_str());
  started_process second =
      start_process({launcher_path, p.pkg.path, "-p COM3"}, p.pkg.dir.path,
                    {"UNTIL=" + second_until});
  // The second tool runs while the first still holds its lock.
  EXPECT_TRUE(wait_for_file(p.mark, 10));
  p.release();
  EXPECT_TRUE(write_to_fifo(second_until, 5));
  const process_result a = wait_process(first);
  const process_result b = wait_process(second);
  EXPECT_EQ(a.exit_status, 0);
  EXPECT_EQ(b.exit_status, 0);
  EXPECT_EQ(b.err, "");
}

// On a terminal the tool runs in a group of its own: Ctrl-C reaches the
// launcher, which passes it on, and a hang-up leaves no tool behind.
TEST(LauncherStops, OnATerminal) {
  struct row {
    const char* name;
    int sig;  // 0: Ctrl-C typed
    int status;
  } rows[] = {
      {"Ctrl-C typed", 0, 130},
      {"SIGHUP", SIGHUP, 129},
      {"SIGTERM", SIGTERM, 143},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    upload_package p("exec sleep 30\n");
    pty_process t =
        start_on_pty({launcher_path, p.pkg.path, "-p COM3"}, p.pkg.dir.path);
    ASSERT_TRUE(wait_for_file(p.mark, 20));
    const int tool_pid = p.tool_pid();
    double taken = 0;
    const process_result r = stop_on_pty(t, c.sig, taken);
    EXPECT_LT(taken, 2.0);
    EXPECT_EQ(r.exit_status, c.status) << r.out;
    EXPECT_NE(r.out.find("while running: " + tool_line + "\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(process_gone(tool_pid));
    if (!process_gone(tool_pid)) kill(tool_pid, SIGKILL);
  }
}

}  // namespace
