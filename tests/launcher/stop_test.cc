// Signals that come at any moment of an upload: each ends the launcher
// within about a second with 128 + the signal, the tool with it, and a
// message that names the upload only if it ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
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

// A tool that outlives its shell's end on the signal holds the stop: the
// launcher ends once the tool has, or kills it after five seconds, and a
// build waits for it all that time. A case per row: each waits seconds.
struct outliving_tool {
  const char* name;
  int sig;
  const char* ignored;
  const char* body;
  bool killed;
};

const outliving_tool outliving_tools[] = {
    {"SigtermIgnoredForAWhile", SIGTERM, "TERM",
     "sleep 1.5\ntouch \"$until.done\"\n", false},
    {"SigtermIgnored", SIGTERM, "TERM", "exec sleep 30\n", true},
    // The shell waits for its child on SIGINT.
    {"SigintIgnored", SIGINT, "INT", "exec sleep 30\n", true},
};

// Named in a failure by its row, not by its bytes.
void PrintTo(const outliving_tool& c, std::ostream* os) { *os << c.name; }

class ToolThatOutlivesTheStop
    : public ::testing::TestWithParam<outliving_tool> {};

TEST_P(ToolThatOutlivesTheStop, EndsItOrKillsItAfterTheGrace) {
  const outliving_tool& c = GetParam();
  // Ignored before the mark says the tool runs.
  upload_package p(c.body, "trap '' " + std::string(c.ignored) + "\n");
  started_process run = p.start();
  ASSERT_TRUE(wait_for_file(p.mark, 20));
  const int tool_pid = p.tool_pid();
  const auto sent = clock_type::now();
  kill(run.pid, c.sig);
  started_process build =
      start_process({IMAGE_ASSEMBLER_PATH, p.pkg.path, firmware(), "", "none"},
                    p.pkg.dir.path);
  const process_result r = wait_process(run);
  const double taken = seconds_since(sent);
  // Looked at first: the tool may still end within the wait below.
  const bool tool_done = file_exists(p.until + ".done");
  const bool tool_gone = process_gone(tool_pid);
  EXPECT_TRUE(tool_gone);
  if (!tool_gone) kill(tool_pid, SIGKILL);
  EXPECT_EQ(r.exit_status, 128 + c.sig);
  const std::string suffix =
      c.killed ? "; its processes were killed after 5 s" : "";
  EXPECT_EQ(
      r.err,
      stop_line(program, c.sig, "while running: " + tool_line + suffix) + "\n");
  if (c.killed) {
    EXPECT_GT(taken, 5.0);
    EXPECT_LT(taken, 6.5);
  } else {
    EXPECT_TRUE(tool_done);
    EXPECT_LT(taken, 2.5);
  }
  const process_result b = wait_process(build);
  EXPECT_EQ(b.exit_status, 0) << b.err;
  EXPECT_EQ(b.err, "image_assembler: waiting for another run in '" +
                       p.pkg.path + "'\n");
}

INSTANTIATE_TEST_SUITE_P(
    LauncherStops, ToolThatOutlivesTheStop,
    ::testing::ValuesIn(outliving_tools),
    [](const ::testing::TestParamInfo<outliving_tool>& row) {
      return std::string(row.param.name);
    });

// A stop and an interrupt at once: the stop wins, whichever came first.
// The stop is sent once the tool has taken the interrupt, so that it still
// runs when the stop comes. The trap is set before the mark: set after it,
// an interrupt that came first would end the tool.
TEST(LauncherStops, StopAfterAnInterruptWins) {
  upload_package p("while :; do sleep 1; done\n",
                   "trap 'touch \"$until.int\"' INT\n");
  started_process run = p.start();
  ASSERT_TRUE(wait_for_file(p.mark, 20));
  kill(run.pid, SIGINT);
  ASSERT_TRUE(wait_for_file(p.until + ".int", 10));
  kill(run.pid, SIGTERM);
  const process_result r = wait_process(run);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.err,
            stop_line(program, SIGTERM, "while running: " + tool_line) + "\n");
}

// No shell can take a line longer than one argument may be: the progress
// line ends without the done text, and the spawn's reason is given.
TEST(LauncherStops, NoDoneTextWhenNoShellStarted) {
  sample_package pkg;
  const std::string words(131060, 'a');
  const process_result r =
      run_process({launcher_path, pkg.path, words}, pkg.dir.path);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "ERROR: upload failed: no shell could be started: " +
                       std::string(std::strerror(E2BIG)) + "\n");
  const std::string countdown =
      "Please enter the upload mode (wait 5s)\n    05\n    04\n    03\n    "
      "02\n    01\n";
  const std::string echo = "./" + tool + " " + words + "\n";
  // The echo may come before the progress line's start.
  const std::string progress_first = countdown + "Uploading." + echo + "\n";
  const std::string echo_first = countdown + echo + "Uploading.\n";
  EXPECT_TRUE(r.out == progress_first || r.out == echo_first)
      << r.out.substr(countdown.size(), 20) << "..."
      << r.out.substr(r.out.size() - 40);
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

// A launcher whose standard output is a FIFO that the test reads when it
// chooses, and can fill through a descriptor of its own, so that the
// launcher's next write waits until the test drains it.
struct fifo_run {
  temp_dir logs;
  std::string fifo = logs.path + "/out";
  std::string err_path = logs.path + "/err";
  int reader = -1;
  int filler = -1;
  int pid = -1;
  std::string out;

  // `room`: with a value, the FIFO is filled before the start but for that
  // many bytes.
  fifo_run(const upload_package& p, long room = -1) {
    mkfifo(fifo.c_str(), 0600);
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (room >= 0) {
      const std::string bytes(size_t(fcntl(filler, F_GETPIPE_SZ) - room), 'x');
      if (write(filler, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        ADD_FAILURE() << "cannot fill the FIFO";
    }
    const int to = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const int err =
        open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    pid = start_with_streams({launcher_path, p.pkg.path, "-p COM3"},
                             p.pkg.dir.path, to, err);
    close(to);
    close(err);
  }
  ~fifo_run() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(reader);
    if (filler >= 0) close(filler);
  }
  // Reads what has come, waiting up to `seconds`; false at the end.
  bool read_some(double seconds) {
    pollfd fd = {reader, POLLIN, 0};
    if (poll(&fd, 1, int(seconds * 1000)) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, size_t(n));
    return n != 0;
  }
  // Reads until `done` holds, up to `seconds`; with `reading` false, only
  // waits.
  template <typename Condition>
  bool read_until(Condition done, double seconds, bool reading = true) {
    const auto start = clock_type::now();
    while (!done()) {
      if (seconds_since(start) > seconds) return false;
      if (reading)
        read_some(0.01);
      else
        usleep(10000);
    }
    return true;
  }
  // Fills what room is left, so that the launcher's next write waits.
  void fill() {
    const std::string page(4096, 'x');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
  }
  // Drains the FIFO until the launcher and all that share its output have
  // ended, then collects it; `seconds` is how long that took.
  process_result finish(double& seconds) {
    const auto start = clock_type::now();
    close(filler);
    filler = -1;
    while (seconds_since(start) < 10 && read_some(0.1)) {
    }
    process_result r;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    seconds = seconds_since(start);
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    r.out = out;
    r.err = read_file(err_path);
    return r;
  }
};

// The moments at which the rows below send a signal.
enum class moment {
  countdown,      // main thread only
  echo_blocked,   // the upload line's echo waits for a full output
  during_upload,  // the tool runs
  after_tool,     // the tool has ended, its worker too; the output is full
};

const char* moment_name(moment m) {
  switch (m) {
    case moment::countdown:
      return "Countdown";
    case moment::echo_blocked:
      return "EchoBlocked";
    case moment::during_upload:
      return "DuringUpload";
    case moment::after_tool:
      return "AfterTool";
  }
  return "";
}

const std::string done_text = "    Upload Image done. \n";

// Runs the launcher to `when`, sends `sig` to the thread with index
// `thread` in /proc/PID/task (-1: to the process), and checks how it ends.
void stop_at(moment when, int sig, int thread) {
  const bool upload = when == moment::during_upload;
  const bool after = when == moment::after_tool;
  upload_package p(upload  ? "exec sleep 30\n"
                   : after ? "read -r go < \"$until\"\nexit 0\n"
                           : "exit 0\n");
  const std::string before_upload =
      "Please enter the upload mode (wait 5s)\n    05\n    04\n    03\n    "
      "02\n    01\nUploading.";
  fifo_run run(p,
               when == moment::echo_blocked ? long(before_upload.size()) : -1);
  const auto has = [&](const std::string& text) {
    return [&run, text] { return run.out.find(text) != std::string::npos; };
  };
  bool drain_later = false;
  switch (when) {
    case moment::countdown:
      ASSERT_TRUE(run.read_until(has("    05\n"), 5));
      break;
    case moment::echo_blocked: {
      // The worker waits in its echo; the progress thread's first write
      // fits, and its second is half a second away.
      ASSERT_TRUE(run.read_until(
          [&] {
            for (int id : thread_ids(run.pid))
              // The echo waits for room in poll, to end on a stop.
              if (id != run.pid &&
                  thread_wait_channel(run.pid, id).find("poll") !=
                      std::string::npos)
                return true;
            return false;
          },
          10, false));
      drain_later = true;
      break;
    }
    case moment::during_upload:
      ASSERT_TRUE(run.read_until([&] { return file_exists(p.mark); }, 20));
      break;
    case moment::after_tool: {
      ASSERT_TRUE(run.read_until([&] { return file_exists(p.mark); }, 20));
      ASSERT_TRUE(run.read_until(has(tool_line + "\n"), 5));
      const size_t threads = thread_ids(run.pid).size();
      run.fill();
      p.release();
      // The worker has collected the tool and ended; the progress line
      // cannot end while the output is full. The stop comes now, and the
      // output is read at once after it: the done text, written within
      // half a second of the stop, must find room, or it is given up.
      ASSERT_TRUE(run.read_until(
          [&] { return thread_ids(run.pid).size() < threads; }, 10, false));
      break;
    }
  }
  const int tool_pid = file_exists(p.mark) ? p.tool_pid() : -1;
  if (thread >= 0) {
    const std::vector<int> ids = thread_ids(run.pid);
    if (size_t(thread) >= ids.size() ||
        !send_to_thread(run.pid, ids[size_t(thread)], sig)) {
      std::cout << "[  SKIPPED ] thread " << thread << " of " << ids.size()
                << " is gone\n";
      return;
    }
  } else {
    kill(run.pid, sig);
  }
  if (drain_later) usleep(200000);
  double taken = 0;
  const process_result r = run.finish(taken);
  EXPECT_LT(taken, 1.0);
  EXPECT_EQ(r.exit_status, 128 + sig);
  if (upload) {
    EXPECT_EQ(r.err,
              stop_line(program, sig, "while running: " + tool_line) + "\n");
    EXPECT_TRUE(process_gone(tool_pid));
    if (!process_gone(tool_pid)) kill(tool_pid, SIGKILL);
  } else if (after) {
    EXPECT_EQ(r.err,
              stop_line(program, sig, "after running: " + tool_line) + "\n");
    EXPECT_NE(r.out.find(done_text), std::string::npos);
  } else {
    EXPECT_EQ(r.err,
              stop_line(program, sig, "before the first command") + "\n");
    EXPECT_FALSE(file_exists(p.mark));
    EXPECT_EQ(r.out.find(done_text), std::string::npos);
  }
}

// A stop that comes after the tool ended, while the progress line is still
// finishing, counts too.
TEST(LauncherStops, StopJustAfterTheToolEndedCounts) {
  if (thread_ids(getpid()).empty()) GTEST_SKIP() << "needs /proc";
  stop_at(moment::after_tool, SIGTERM, -1);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
#else
constexpr bool under_thread_sanitizer = false;
#endif

// Each thread of the launcher in turn gets the signal, as a system that
// gives a process's signal to one thread may do: it counts all the same.
class LauncherThreadStops
    : public ::testing::TestWithParam<std::tuple<moment, int>> {};

TEST_P(LauncherThreadStops, EndWithinASecond) {
  if (!send_to_thread(getpid(), int(getpid()), 0) ||
      thread_ids(getpid()).empty())
    GTEST_SKIP() << "needs tgkill and /proc";
  if (under_thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer adds a thread of its own, which "
                    "blocks every signal";
  const moment when = std::get<0>(GetParam());
  const int sig = std::get<1>(GetParam());
  // The countdown has the main thread only; after the tool, the worker has
  // gone.
  const int threads = when == moment::countdown    ? 1
                      : when == moment::after_tool ? 2
                                                   : 3;
  for (int thread = 0; thread < threads; ++thread) {
    SCOPED_TRACE("thread " + std::to_string(thread));
    stop_at(when, sig, thread);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LauncherThreadStops,
    ::testing::Combine(::testing::Values(moment::countdown,
                                         moment::echo_blocked,
                                         moment::during_upload,
                                         moment::after_tool),
                       ::testing::Values(SIGTERM, SIGINT)),
    [](const ::testing::TestParamInfo<std::tuple<moment, int>>& row) {
      return std::string(moment_name(std::get<0>(row.param))) +
             (std::get<1>(row.param) == SIGTERM ? "Term" : "Int");
    });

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
  // The countdown is over and "    01" waits for room; the stop ends that
  // wait, and the line is given up.
  usleep(5800000);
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
  EXPECT_EQ(shown.substr(filler.size()), before);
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

// Under stty tostop the tool, in its group of its own, still writes to the
// terminal.
TEST(LauncherStops, ToolWritesToATerminalWithTostop) {
  sample_package pkg;
  pty_process t =
      start_on_pty({launcher_path, pkg.path, "-p COM3"}, pkg.dir.path,
                   {"STANDIN_UPLOAD_SECONDS=0.2"}, true);
  const process_result r = finish_pty(t, 20);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("vexmor_image_tool: done"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Upload Image done. \r\n"), std::string::npos)
      << r.out;
}

}  // namespace
