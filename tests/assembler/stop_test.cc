// Signals that come at any moment of a run: each ends it within about a
// second with 128 + the signal and a message that names only what ran, and
// nothing starts after it. Markers tell when a command or a wait is under
// way, so no row depends on how long anything sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/package.h"
#include "tests/support/pty.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

const std::string first_raw_pick =
    "./tools/macos/pick 536870912 536870960 ram_2.r.bin ram_2.bin raw";

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t begin = text.rfind('\n', end - 1);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1));
}

const std::string program = "image_assembler";

// The first raw pick marks that it runs, then does `then`.
void pick_marks(const sample_package& pkg, const std::string& mark,
                const std::string& then, const std::string& before = "") {
  wrap_pick(pkg.path, before + "case \"$*\" in *raw) echo $$ > " +
                          sh_quoted(mark) + ".new; mv " + sh_quoted(mark) +
                          ".new " + sh_quoted(mark) + "; " + then +
                          " ;; esac\n");
}

// Even a command that takes no notice of the interrupt and succeeds ends
// the run once it is done: the interrupt is never lost.
TEST(Stops, InterruptEndsTheRunAfterTheRunningCommand) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    sample_package pkg;
    const std::string mark = pkg.dir.path + "/picking";
    pick_marks(pkg, mark, "trap '' INT QUIT; sleep 0.3");
    started_process run = start_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
    ASSERT_TRUE(wait_for_file(mark, 20));
    const auto sent = clock_type::now();
    kill(run.pid, sig);
    const process_result r = wait_process(run);
    EXPECT_LT(seconds_since(sent), 2.0);
    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_EQ(last_line(r.out), first_raw_pick);
    EXPECT_EQ(
        r.err,
        stop_line(program, sig, "while running: " + first_raw_pick) + "\n");
  }
}

// A stop and an interrupt at once: the stop wins, whichever came first.
// The stop is sent once the tool has taken the interrupt, so that the run
// is still in it when the stop comes: sent at once after the interrupt, a
// loaded machine could hold it back until the run had ended by the
// interrupt alone. The trap is set before the mark.
TEST(Stops, StopAfterAnInterruptWins) {
  sample_package pkg;
  const std::string mark = pkg.dir.path + "/picking";
  pick_marks(pkg, mark, "while :; do sleep 1; done",
             "m=" + sh_quoted(mark) + "\ntrap 'touch \"$m.int\"' INT\n");
  started_process run = start_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  ASSERT_TRUE(wait_for_file(mark, 20));
  kill(run.pid, SIGINT);
  ASSERT_TRUE(wait_for_file(mark + ".int", 10));
  kill(run.pid, SIGTERM);
  const process_result r = wait_process(run);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            stop_line(program, SIGTERM, "while running: " + first_raw_pick));
}

// A pad that outlives its shell's end on SIGTERM holds the stop: the run
// removes the images and lets go of the package only once pad has ended,
// or killed it after five seconds. A second run, started at once with
// other firmware, waits for all of it and makes its own images.
TEST(Stops, PadThatOutlivesTheStop) {
  const std::string pad_line = "./tools/macos/pad km4_image2_all.bin 4096";
  sample_package reference;
  const std::string& other = firmware("--no-psram");
  ASSERT_EQ(
      run_process({IMAGE_ASSEMBLER_PATH, reference.path, other, "", "none"},
                  reference.dir.path)
          .exit_status,
      0);
  struct row {
    const char* name;
    std::string then;  // before the real pad, with SIGTERM ignored
    bool killed;
  } rows[] = {
      {"SIGTERM ignored for a while", "sleep 1.5", false},
      {"SIGTERM ignored", "exec sleep 30", true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    sample_package pkg;
    const std::string mark = pkg.dir.path + "/padding";
    const std::string slow = pkg.dir.path + "/slow";
    write_file(slow, "");
    // Only the first run's pad is slow.
    wrap_tool(pkg.path, "pad",
              "if [ -e " + sh_quoted(slow) + " ]; then rm " + sh_quoted(slow) +
                  "; trap '' TERM; echo $$ > " + sh_quoted(mark + ".new") +
                  "; mv " + sh_quoted(mark + ".new") + " " + sh_quoted(mark) +
                  "; " + c.then + "; fi\n");
    started_process first = start_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
    ASSERT_TRUE(wait_for_file(mark, 20));
    const int pad_pid = std::stoi(read_file(mark));
    const auto sent = clock_type::now();
    kill(first.pid, SIGTERM);
    started_process second = start_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, other, "", "none"}, pkg.dir.path);
    const process_result r = wait_process(first);
    const double taken = seconds_since(sent);
    // Collected by the run before its end, so gone at once.
    const bool pad_gone = kill(pad_pid, 0) != 0;
    EXPECT_TRUE(pad_gone);
    if (!pad_gone) kill(pad_pid, SIGKILL);
    EXPECT_EQ(r.exit_status, 128 + SIGTERM);
    EXPECT_EQ(r.err, stop_line(program, SIGTERM,
                               "while running: " + pad_line +
                                   (c.killed ? "; its processes were "
                                               "killed after 5 s"
                                             : "")) +
                         "\nimage_assembler: removed the incomplete image "
                         "km4_image2_all.bin\n");
    if (c.killed) {
      EXPECT_GT(taken, 5.0);
      EXPECT_LT(taken, 6.5);
    } else {
      EXPECT_GT(taken, 1.0);
      EXPECT_LT(taken, 2.5);
    }
    const process_result b = wait_process(second);
    EXPECT_EQ(b.exit_status, 0) << b.err;
    EXPECT_EQ(b.err.find("image_assembler: waiting for another run in '" +
                         pkg.path + "'\n"),
              0u)
        << b.err;
    for (const char* image : {"km0_km4_image2.bin", "km4_image2_all.bin"}) {
      SCOPED_TRACE(image);
      EXPECT_EQ(read_file(pkg.path + "/" + image),
                read_file(reference.path + "/" + image));
    }
  }
}

// Once the first echo blocks on a full pipe, the copy has not started: the
// message must not name it.
TEST(Stops, StopBeforeTheFirstCommandNamesNone) {
  sample_package pkg;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(out[1], block.data(), block.size()) > 0) {
  }
  fcntl(out[1], F_SETFL, 0);
  temp_dir logs;
  const int err = open((logs.path + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = start_with_streams(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path,
      out[1], err);
  close(out[1]);
  close(err);
  usleep(300000);  // the program is blocked in its first echo
  kill(pid, SIGTERM);
  std::thread drain([&] {
    char buffer[4096];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
  });
  int status = 0;
  waitpid(pid, &status, 0);
  drain.join();
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(read_file(logs.path + "/err"),
            stop_line(program, SIGTERM, "before the first command") + "\n");
  EXPECT_FALSE(file_exists(pkg.path + "/application.axf"));
}

// Waits that do not end by themselves: each must end on a signal.
TEST(Stops, CheckListWaitsEndOnASignal) {
  struct row {
    const char* name;
    int sig;
    bool endless_writer;
    bool long_search;
    bool blocked_at_start = false;  // the caller left the signal blocked
  } rows[] = {
      {"a FIFO without a writer, SIGTERM", SIGTERM, false, false},
      {"a FIFO without a writer, SIGHUP", SIGHUP, false, false},
      {"a FIFO without a writer, SIGINT", SIGINT, false, false},
      {"an endless FIFO, SIGQUIT", SIGQUIT, true, false},
      {"a long search through a large map, SIGTERM", SIGTERM, false, true},
      {"a FIFO without a writer, SIGTERM blocked by the caller", SIGTERM, false,
       false, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    sample_package pkg;
    temp_dir shims;
    std::string list = pkg.dir.path + "/list";
    std::string prefix;
    pid_t writer = -1;
    if (c.long_search) {
      // 200,000 symbols in the map, 60,000 entries none of which is there.
      prefix = shims.path + "/";
      write_script(prefix + "arm-none-eabi-nm",
                   "arm-none-eabi-nm \"$@\"\n"
                   "awk 'BEGIN { for (i = 0; i < 200000; i++) "
                   "printf \"%08x T symbol_%d\\n\", i, i }'\n");
      for (const char* tool :
           {"arm-none-eabi-objdump", "arm-none-eabi-objcopy"})
        write_script(prefix + tool, std::string(tool) + " \"$@\"\n");
      must_run(
          "awk 'BEGIN { for (i = 0; i < 60000; i++) "
          "printf \"absent_%d never here\\n\", i }' > " +
          sh_quoted(list));
    } else {
      ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
      if (c.endless_writer) {
        writer = fork();
        if (writer == 0) {
          const int fd = open(list.c_str(), O_WRONLY);
          const std::string entry = "absent_symbol never here\n";
          while (write(fd, entry.data(), entry.size()) > 0) {
          }
          _exit(0);
        }
      }
    }
    std::vector<std::string> argv = {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(),
                                     prefix, list};
    if (c.blocked_at_start)
      argv.insert(argv.begin(),
                  {"/usr/bin/env", "perl", "-MPOSIX", "-e",
                   "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(" +
                       std::to_string(c.sig) + ")); exec @ARGV or exit 120"});
    started_process run = start_process(argv, pkg.dir.path);
    // The list's path is printed as its reading begins.
    ASSERT_TRUE(wait_for_text(run.out_path, list + "\n", 20));
    usleep(300000);
    const auto sent = clock_type::now();
    kill(run.pid, c.sig);
    const process_result r = wait_process(run);
    EXPECT_LT(seconds_since(sent), 1.5);
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    EXPECT_EQ(r.exit_status, 128 + c.sig);
    EXPECT_EQ(last_line(r.out), list);
    EXPECT_EQ(r.err,
              stop_line(program, c.sig,
                        "while reading the symbol check list '" + list + "'") +
                  "\n");
  }
}

TEST(Stops, StopWhileWaitingForTheLockLeavesThePackageAlone) {
  sample_package pkg;
  const std::string mark = pkg.dir.path + "/picking";
  pick_marks(pkg, mark, "sleep 30");
  started_process first = start_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  ASSERT_TRUE(wait_for_file(mark, 20));
  const std::string pieces = read_file(pkg.path + "/ram_2.r.bin");

  started_process second = start_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  const std::string waiting =
      "image_assembler: waiting for another run in '" + pkg.path + "'\n";
  ASSERT_TRUE(wait_for_text(second.err_path, waiting, 5));
  usleep(200000);
  const auto sent = clock_type::now();
  kill(second.pid, SIGTERM);
  const process_result r = wait_process(second);
  EXPECT_LT(seconds_since(sent), 1.5);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, waiting +
                       stop_line(program, SIGTERM,
                                 "while waiting for another "
                                 "run in '" +
                                     pkg.path + "'") +
                       "\n");
  // The first run's files are as it left them.
  EXPECT_EQ(read_file(pkg.path + "/ram_2.r.bin"), pieces);
  EXPECT_TRUE(file_exists(pkg.path + "/application.axf"));

  kill(first.pid, SIGTERM);
  const process_result f = wait_process(first);
  EXPECT_EQ(f.exit_status, 128 + SIGTERM);
}

// On a terminal the commands run in a group of their own too: what the
// terminal sends reaches the program, which passes it on, and a stop leaves
// no command behind.
TEST(Stops, OnATerminal) {
  struct row {
    const char* name;
    std::string pick_then;
    int sig;  // sent to the program alone; 0: Ctrl-C typed
    int status;
    std::string message;  // the program's last line
  } rows[] = {
      // exec: sh catches SIGINT, and a Ctrl-C between its fork and the
      // child's exec would be lost to a forked sleep.
      {"Ctrl-C typed", "exec sleep 30", 0, 130,
       stop_line(program, SIGINT, "while running: " + first_raw_pick)},
      // Ends only once the SIGINT has come, however late the test sends it.
      {"SIGINT to the program alone",
       "trap 'sleep 0.3; exit 0' INT; while :; do sleep 1; done", SIGINT, 130,
       stop_line(program, SIGINT, "while running: " + first_raw_pick)},
      {"SIGTERM", "sleep 30", SIGTERM, 143,
       stop_line(program, SIGTERM, "while running: " + first_raw_pick)},
      {"SIGHUP", "sleep 30", SIGHUP, 129,
       stop_line(program, SIGHUP, "while running: " + first_raw_pick)},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    sample_package pkg;
    const std::string mark = pkg.dir.path + "/picking";
    pick_marks(pkg, mark, c.pick_then);
    pty_process p = start_on_pty(
        {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
    ASSERT_TRUE(read_until(p, first_raw_pick, 20)) << p.shown;
    ASSERT_TRUE(wait_for_file(mark, 20));
    const int pick_pid = std::stoi(read_file(mark));
    double taken = 0;
    const process_result r = stop_on_pty(p, c.sig, taken);
    EXPECT_LT(taken, 2.0);
    EXPECT_EQ(r.exit_status, c.status) << r.out;
    // The terminal echoes a typed Ctrl-C as "^C" in front of the message.
    const std::string last = last_line(r.out);
    EXPECT_EQ(last.substr(last.rfind("image_assembler: ") == std::string::npos
                              ? 0
                              : last.rfind("image_assembler: ")),
              c.message + "\r")
        << r.out;
    EXPECT_TRUE(process_gone(pick_pid));
    if (!process_gone(pick_pid)) kill(pick_pid, SIGKILL);
  }
}

// Under stty tostop a command that writes to the terminal from its group of
// its own still writes: the no-psram build's cat names the missing piece,
// and the build succeeds.
TEST(Stops, CommandsWriteToATerminalWithTostop) {
  sample_package pkg;
  pty_process p = start_on_pty(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware("--no-psram"), "", "none"},
      pkg.dir.path, {}, true);
  const process_result r = finish_pty(p, 30);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  std::string complaint = cat_missing_message("psram_2.p.bin");
  complaint.insert(complaint.size() - 1, "\r");  // the terminal's end of line
  EXPECT_NE(r.out.find(complaint), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists(pkg.path + "/km0_km4_image2.bin"));
  EXPECT_TRUE(file_exists(pkg.path + "/km4_image2_all.bin"));
}

// A check list read from the terminal waits for a person to type it.
TEST(Stops, CheckListOnTheTerminalEndsOnASignal) {
  sample_package pkg;
  pty_process p = start_on_pty(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "/dev/stdin"},
      pkg.dir.path);
  ASSERT_TRUE(read_until(p, "/dev/stdin\r\n", 20)) << p.shown;
  usleep(300000);
  const auto sent = clock_type::now();
  kill(p.pid, SIGINT);
  const process_result r = finish_pty(p, 10);
  EXPECT_LT(seconds_since(sent), 1.5);
  EXPECT_EQ(r.exit_status, 130) << r.out;
  EXPECT_EQ(last_line(r.out),
            stop_line(program, SIGINT,
                      "while reading the symbol check list '/dev/stdin'") +
                "\r");
}

// A package tool that wants the terminal would wait for ever in its own
// group: it is ended and named.
TEST(Stops, ToolThatReadsTheTerminalIsEnded) {
  sample_package pkg;
  wrap_pick(pkg.path, "case \"$*\" in *raw) read -r answer ;; esac\n");
  pty_process p = start_on_pty(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  const process_result r = finish_pty(p, 20);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.find("failed; the first ended with "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": " + first_raw_pick + "\r\n"), std::string::npos)
      << r.out;
}

TEST(Stops, StopSignalEndsTheRunningCommandToo) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    sample_package pkg;
    temp_dir marks;
    const std::string pid_file = marks.path + "/pick.pid";
    wrap_pick(pkg.path, "echo $$ > " + sh_quoted(pid_file + ".new") + "\nmv " +
                            sh_quoted(pid_file + ".new") + " " +
                            sh_quoted(pid_file) + "\nexec sleep 30\n");
    const std::string& elf = firmware();
    started_process run = start_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, elf, "", "none"}, pkg.dir.path);
    ASSERT_TRUE(wait_for_file(pid_file, 20));
    const int pick_pid = std::stoi(read_file(pid_file));
    const auto sent = clock_type::now();
    kill(run.pid, sig);  // the program alone, as an IDE stops a build
    process_result r = wait_process(run);
    EXPECT_LT(seconds_since(sent), 2.0);

    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              first_raw_pick + "\n");
    EXPECT_EQ(
        r.err,
        stop_line(program, sig, "while running: " + first_raw_pick) + "\n");
    EXPECT_TRUE(process_gone(pick_pid));
    if (!process_gone(pick_pid)) kill(pick_pid, SIGKILL);
  }
}

// A signal the caller had ignored stays ignored, for the program and its
// commands, as with nohup.
TEST(Stops, SignalIgnoredAtStartStaysIgnored) {
  sample_package pkg;
  temp_dir marks;
  const std::string started = marks.path + "/picking";
  wrap_pick(pkg.path, "[ -e " + sh_quoted(started) + " ] || { touch " +
                          sh_quoted(started) + "; sleep 0.5; }\n");
  const std::string& elf = firmware();
  started_process run =
      start_process({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"",
                     IMAGE_ASSEMBLER_PATH, pkg.path, elf, "", "none"},
                    pkg.dir.path);
  ASSERT_TRUE(wait_for_file(started, 20));
  kill(run.pid, SIGHUP);
  process_result r = wait_process(run);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(pkg.path + "/km4_image2_all.bin"),
            expected_km4_image(true, true));
}

// A signal that comes during the last command counts, though the command
// itself takes no notice and succeeds.
TEST(Stops, SignalDuringTheLastCommandCounts) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    sample_package pkg;
    temp_dir shims;
    const std::string last =
        "cat km0_image2_all.bin km4_image2_all.bin > "
        "km0_km4_image2.bin";
    write_script(shims.path + "/cat",
                 "case \"$*\" in *km0_image2_all.bin*)\n"
                 "  trap '' INT TERM; " +
                     find_ancestor("image_assembler") + "; kill -" +
                     std::to_string(sig) +
                     " $p; sleep 0.2 ;;\nesac\nexec /bin/cat \"$@\"\n");
    const std::string& elf = firmware();
    process_result r = run_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, elf, "", "none"}, pkg.dir.path,
        {"PATH=" + shims.path + ":" + std::getenv("PATH")});
    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_EQ(r.out,
              lines(expected_prepare_commands(echoed_argument(elf), "")) +
                  "none\n" + expected_ranges(true, true) +
                  lines(expected_image_commands("", true, true)) +
                  lines(expected_companion_commands("DS_RTC")));
    EXPECT_EQ(r.err, stop_line(program, sig, "while running: " + last) + "\n" +
                         removed_images);
    EXPECT_FALSE(file_exists(pkg.path + "/km0_km4_image2.bin"));
  }
}

}  // namespace
