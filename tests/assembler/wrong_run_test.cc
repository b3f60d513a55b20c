// Runs that once ended with status 0 although their images were wrong or
// stale, or that reached outside the package. Each row's fixture is a shim
// in a toolchain directory or in front of PATH, a wrapper, or a file in the
// package.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/package.h"

namespace {

using namespace test_support;

// One run: a sample package, the arguments, and how the program is started.
struct wrong_run {
  sample_package pkg;
  temp_dir shims;  // toolchain directory, or a directory in front of PATH
  std::string elf = firmware();
  std::string prefix;
  std::string list = "none";
  std::vector<std::string> wrapper;  // started in front of the program
  std::vector<std::string> env;

  // A toolchain directory with the real tools, and `nm_body` as nm's script.
  void toolchain_with_nm(const std::string& nm_body) {
    prefix = shims.path + "/";
    for (const char* tool : {"arm-none-eabi-objdump", "arm-none-eabi-objcopy"})
      write_script(prefix + tool,
                   "exec " + sh_quoted(tool_path(tool)) + " \"$@\"\n");
    if (!nm_body.empty())
      write_script(
          prefix + "arm-none-eabi-nm",
          "nm=" + sh_quoted(tool_path("arm-none-eabi-nm")) + "\n" + nm_body);
  }
  // A shim of `name` in front of PATH.
  void path_shim(const std::string& name, const std::string& body) {
    write_script(shims.path + "/" + name, body);
    env = {"PATH=" + shims.path + ":" + std::getenv("PATH")};
  }
  std::string quoted_prefix() const { return echoed_argument(prefix); }
  // What a run of the sample firmware prints on standard output.
  std::string normal_out(bool xip = true, bool psram = true) const {
    return lines(expected_prepare_commands(echoed_argument(elf),
                                           quoted_prefix())) +
           list + "\n" + expected_ranges(xip, psram) +
           lines(expected_image_commands(quoted_prefix(), xip, psram)) +
           lines(expected_companion_commands("DS_RTC"));
  }
  process_result run() {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(),
                {IMAGE_ASSEMBLER_PATH, pkg.path, elf, prefix, list});
    return run_process(argv, pkg.dir.path, env);
  }
};

struct wrong_run_case {
  const char* name;
  std::function<void(wrong_run&)> set_up;
  int status;
  // Checks standard output and error, and what the package holds.
  std::function<void(const wrong_run&, const process_result&)> check;
  bool final_images = false;  // whether the images must be left
};

// Runs one row: a failed run leaves no final image; a good one the images
// of the firmware it was given.
void run_case(const wrong_run_case& c) {
  SCOPED_TRACE(c.name);
  wrong_run w;
  c.set_up(w);
  process_result r = w.run();
  EXPECT_EQ(r.exit_status, c.status);
  c.check(w, r);
  if (!c.final_images) {
    EXPECT_FALSE(file_exists(w.pkg.path + "/km4_image2_all.bin"));
    EXPECT_FALSE(file_exists(w.pkg.path + "/km0_km4_image2.bin"));
    return;
  }
  EXPECT_EQ(read_file(w.pkg.path + "/application.axf"), read_file(firmware()));
  EXPECT_EQ(read_file(w.pkg.path + "/km4_image2_all.bin"),
            expected_km4_image(true, true));
}

// What a run whose standard output failed ends with.
std::string output_lost(int error) {
  return "image_assembler: error: cannot write standard output: " +
         std::string(strerror(error)) + "\n" + removed_images;
}

std::string listing_line(const wrong_run& w) {
  return w.quoted_prefix() +
         "arm-none-eabi-nm application.axf | sort > application.map";
}

// How a command that a signal ended shows: the shell either reports it or
// was replaced by the command.
bool ended_by_signal(const std::string& err, const std::string& before, int sig,
                     const std::string& after) {
  return err.find(before + "signal " + std::to_string(sig) + after) !=
             std::string::npos ||
         err.find(before + "exit status " + std::to_string(128 + sig) +
                  after) != std::string::npos;
}

const std::string join_line =
    "cat xip_image2.p.bin ram_2.p.bin psram_2.p.bin > km4_image2_all.bin";

std::vector<wrong_run_case> one_bound_cases() {
  struct bound {
    const char* name;
    const char* missing;
    bool xip;
    bool psram;
    const char* region;
  } bounds[] = {
      {"xip without its end", "__flash_text_end__", false, true, "xip"},
      {"xip without its start", "__flash_text_start__", false, true, "xip"},
      {"psram without its end", "__psram_image2_text_end__", true, false,
       "psram"},
      {"psram without its start", "__psram_image2_text_start__", true, false,
       "psram"},
  };
  std::vector<wrong_run_case> cases;
  for (const bound& b : bounds) {
    const std::string missing = b.missing;
    const std::string region = b.region;
    const bool xip = b.xip;
    const bool psram = b.psram;
    cases.push_back(
        {b.name,
         [missing](wrong_run& w) {
           w.toolchain_with_nm("\"$nm\" \"$@\" | grep -v " + missing + "\n");
         },
         1,
         [missing, region, xip, psram](const wrong_run& w,
                                       const process_result& r) {
           EXPECT_EQ(r.out, w.normal_out(xip, psram));
           EXPECT_EQ(
               r.err,
               cat_missing_message(xip ? "psram_2.p.bin" : "xip_image2.p.bin") +
                   "ERROR: the " + region + " bound " + missing +
                   " was not found in application.map\n" + removed_images);
         }});
  }
  return cases;
}

TEST(WrongRuns, EndWithAFailureAndNoFinalImage) {
  std::vector<wrong_run_case> cases = {
      {"the listing fails after hiding a forbidden symbol",
       [](wrong_run& w) {
         w.elf = firmware("--symbol malloc_debug_hook");
         w.list = w.pkg.dir.path + "/list";
         write_file(w.list, "malloc_debug_hook Debug hooks must not ship\n");
         w.toolchain_with_nm("\"$nm\" \"$@\" | grep -v malloc_debug; exit 1\n");
       },
       1,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_EQ(r.out, w.normal_out());
         EXPECT_EQ(r.err,
                   "ERROR: 1 of 25 commands failed; the first ended with exit "
                   "status 1: " +
                       listing_line(w) + "\n" + removed_images);
       }},
      {"the listing tool crashes",
       [](wrong_run& w) {
         w.toolchain_with_nm("\"$nm\" \"$@\" | head -n 3\nkill -SEGV $$\n");
       },
       1,
       [](const wrong_run& w, const process_result& r) {
         // The short map lacks xip and psram, but the first failure is the
         // listing's.
         EXPECT_TRUE(ended_by_signal(r.err,
                                     " commands failed; the first ended with ",
                                     SIGSEGV, ": " + listing_line(w) + "\n"))
             << r.err;
       }},
      {"the listing tool is missing",
       [](wrong_run& w) { w.toolchain_with_nm(""); }, 1,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_NE(r.err.find("\nERROR: 1 of 20 commands failed; the first "
                              "ended with exit status 127: " +
                              listing_line(w) + "\n"),
                   std::string::npos)
             << r.err;
       }},
      {"the join fails with xip absent",
       [](wrong_run& w) {
         w.elf = firmware("--no-xip");
         w.path_shim("cat",
                     "case \"$*\" in *xip_image2.p.bin*)\n"
                     "  echo 'cat: write error: No space left on device' >&2\n"
                     "  exit 1 ;;\nesac\nexec /bin/cat \"$@\"\n");
       },
       1,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_EQ(r.out, w.normal_out(false, true));
         EXPECT_EQ(r.err,
                   "cat: write error: No space left on device\n"
                   "ERROR: 1 of 23 commands failed; the first ended with exit "
                   "status 1 (km4_image2_all.bin holds 0 of " +
                       std::to_string(8 + sram_bytes.size() + 8 +
                                      psram_bytes.size()) +
                       " bytes): " + join_line + "\n" + removed_images);
       }},
      {"the join fails with every region present",
       [](wrong_run& w) {
         w.path_shim("cat",
                     "case \"$*\" in *xip_image2.p.bin*)\n"
                     "  echo 'cat: read error: Input/output error' >&2\n"
                     "  exit 1 ;;\nesac\nexec /bin/cat \"$@\"\n");
       },
       1,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_EQ(r.out, w.normal_out());
         // Counted once, though the image is short too.
         EXPECT_EQ(r.err,
                   "cat: read error: Input/output error\n"
                   "ERROR: 1 of 25 commands failed; the first ended with exit "
                   "status 1: " +
                       join_line + "\n" + removed_images);
       }},
      {"the join leaves no image with psram absent",
       [](wrong_run& w) {
         w.elf = firmware("--no-psram");
         w.path_shim("cat",
                     "case \"$*\" in *xip_image2.p.bin*)\n"
                     "  rm -f km4_image2_all.bin; exit 0 ;;\n"
                     "esac\nexec /bin/cat \"$@\"\n");
       },
       1,
       [](const wrong_run&, const process_result& r) {
         EXPECT_NE(r.err.find("ERROR: 3 of 22 commands failed; the first ended "
                              "with exit status 0 (km4_image2_all.bin is "
                              "missing): " +
                              join_line + "\n"),
                   std::string::npos)
             << r.err;
       }},
      {"the join is killed with psram absent",
       [](wrong_run& w) {
         w.elf = firmware("--no-psram");
         w.path_shim("cat",
                     "case \"$*\" in *xip_image2.p.bin*) kill -KILL $$ ;; "
                     "esac\nexec /bin/cat \"$@\"\n");
       },
       1,
       [](const wrong_run&, const process_result& r) {
         EXPECT_TRUE(ended_by_signal(
             r.err, "ERROR: 1 of 22 commands failed; the first ended with ",
             SIGKILL,
             " (km4_image2_all.bin holds 0 of " +
                 std::to_string(8 + xip_bytes.size() + 8 + sram_bytes.size()) +
                 " bytes): " + join_line + "\n"))
             << r.err;
       }},
      {"standard output is closed",
       [](wrong_run& w) {
         w.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"};
       },
       1,
       [](const wrong_run&, const process_result& r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(r.err, output_lost(EBADF));
       }},
      {"the reader of standard output goes away",
       [](wrong_run& w) {
         // The join takes its time, so the reader is gone before the last
         // lines are written; the wrapper tells the program's own status.
         w.path_shim("cat", "sleep 0.3\nexec /bin/cat \"$@\"\n");
         w.wrapper = {"/bin/sh", "-c",
                      "exec 3>&1; { \"$0\" \"$@\"; echo \"status $?\" >&3; } "
                      "| { read -r first; }"};
       },
       0,
       [](const wrong_run&, const process_result& r) {
         EXPECT_EQ(r.out, "status 1\n");
         EXPECT_EQ(r.err, output_lost(EPIPE));
       }},
      {"a command stops for the terminal it cannot have",
       [](wrong_run& w) {
         wrap_pick(w.pkg.path, "case \"$*\" in *raw) kill -TTIN 0 ;; esac\n");
       },
       1,
       [](const wrong_run&, const process_result& r) {
         EXPECT_TRUE(ended_by_signal(
             r.err, "ERROR: 5 of 25 commands failed; the first ended with ",
             SIGTERM,
             ": ./tools/macos/pick 536870912 536870960 ram_2.r.bin ram_2.bin "
             "raw\n"))
             << r.err;
       }},
  };
  for (wrong_run_case& c : one_bound_cases()) cases.push_back(c);

  for (const wrong_run_case& c : cases) run_case(c);
}

// Its own test, so that it alone is skipped where there is no /dev/full.
TEST(WrongRuns, StandardOutputThatCannotBeWrittenFailsTheRun) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  run_case({"standard output cannot be written",
            [](wrong_run& w) {
              w.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
            },
            1,
            [](const wrong_run&, const process_result& r) {
              EXPECT_EQ(r.out, "");
              EXPECT_EQ(r.err, output_lost(ENOSPC));
            }});
}

// With standard input closed, nothing the run opens takes its place: the
// listing's pipe ends stay above the standard streams.
TEST(WrongRuns, StandardInputClosedChangesNothing) {
  run_case({"standard input is closed",
            [](wrong_run& w) {
              w.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-"};
            },
            0,
            [](const wrong_run& w, const process_result& r) {
              EXPECT_EQ(r.out, w.normal_out());
              EXPECT_EQ(r.err, "");
            },
            true});
}

// cp cannot copy a file onto itself; the run goes on without the copy.
void skips_the_copy(const wrong_run& w, const process_result& r) {
  const std::string out = w.normal_out();
  EXPECT_EQ(r.out, out.substr(out.find('\n') + 1));
  EXPECT_EQ(r.err, "");
}

TEST(WrongRuns, FirmwareIsAlwaysTheOneGiven) {
  const wrong_run_case cases[] = {
      {"another file name replaces a stale application.axf",
       [](wrong_run& w) {
         must_run("cp " + sh_quoted(firmware("--no-psram")) + " " +
                  sh_quoted(w.pkg.path + "/application.axf"));
         w.elf = w.shims.path + "/blink.elf";
         must_run("cp " + sh_quoted(firmware()) + " " + sh_quoted(w.elf));
       },
       0,
       [](const wrong_run& w, const process_result& r) {
         std::string out = w.normal_out();
         out.replace(0, out.find('\n'),
                     "cp " + echoed_argument(w.elf) + " ./application.axf");
         EXPECT_EQ(r.out, out);
         EXPECT_EQ(r.err, "");
       },
       true},
      {"the package's own application.axf, relative",
       [](wrong_run& w) {
         must_run("cp " + sh_quoted(firmware()) + " " +
                  sh_quoted(w.pkg.path + "/application.axf"));
         w.elf = "application.axf";
       },
       0, skips_the_copy, true},
      {"the package's own application.axf, absolute",
       [](wrong_run& w) {
         w.elf = w.pkg.path + "/application.axf";
         must_run("cp " + sh_quoted(firmware()) + " " + sh_quoted(w.elf));
       },
       0, skips_the_copy, true},
      {"SIGCHLD ignored by the parent",
       [](wrong_run& w) {
         w.wrapper = {"/usr/bin/env", "perl", "-e",
                      "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 120"};
       },
       0,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_EQ(r.out, w.normal_out());
         EXPECT_EQ(r.err, "");
       },
       true},
  };
  for (const wrong_run_case& c : cases) run_case(c);
}

TEST(WrongRuns, ElfPathThatLooksLikeAnOptionIsAFileName) {
  wrong_run w;
  temp_dir outside;
  // cp would read "-rt DIR": copy everything here, recursively, into DIR.
  w.elf = "-rt" + outside.path;
  process_result r = w.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "cp " + echoed_argument("./" + w.elf) + " ./application.axf");
  EXPECT_NE(r.err.find("./" + w.elf), std::string::npos) << r.err;
  EXPECT_TRUE(list_dir(outside.path).empty());
  EXPECT_FALSE(file_exists(w.pkg.path + "/km4_image2_all.bin"));
}

TEST(WrongRuns, SecondRunAtTheSameTimeWaitsForTheFirst) {
  sample_package pkg;
  temp_dir marks;
  const std::string started = marks.path + "/first run picks";
  // The first run's first pick takes its time, long enough for the second
  // run to start; without the lock it would remove the first run's pieces.
  wrap_pick(pkg.path,
            "if [ -n \"$SLOW_PICK\" ] && [ ! -e \"$SLOW_PICK\" ]; then\n"
            "  touch \"$SLOW_PICK\"; sleep 1.5\nfi\n");
  const std::string& first_elf = firmware();
  const std::string& second_elf = firmware("--no-psram --mode TL_UART_WAKEUP");
  started_process first =
      start_process({IMAGE_ASSEMBLER_PATH, pkg.path, first_elf, "", "none"},
                    pkg.dir.path, {"SLOW_PICK=" + started});
  ASSERT_TRUE(wait_for_file(started, 20));
  process_result second = run_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, second_elf, "", "none"}, pkg.dir.path);
  process_result first_result = wait_process(first);

  EXPECT_EQ(first_result.exit_status, 0);
  EXPECT_EQ(first_result.err, "");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.err, "image_assembler: waiting for another run in '" +
                            pkg.path + "'\n" +
                            cat_missing_message("psram_2.p.bin"));
  EXPECT_EQ(second.out,
            lines(expected_prepare_commands(sh_quoted(second_elf), "")) +
                "none\n" + expected_ranges(true, false) +
                lines(expected_image_commands("", true, false)) +
                lines(expected_companion_commands("TL_UART")));
  const std::string km4 = expected_km4_image(true, false);
  EXPECT_EQ(read_file(pkg.path + "/km4_image2_all.bin"), km4);
  EXPECT_EQ(read_file(pkg.path + "/km0_km4_image2.bin"),
            "TL_UART km0_image2_all.bin\n" + km4);
}

}  // namespace

namespace {

using namespace test_support;

// The first line of the ERROR line a failed run ends with.
std::string error_line(const std::string& err) {
  const size_t at = err.find("ERROR: ");
  return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

// After a refused run the package keeps its application.axf; a run whose
// firmware cannot be copied must never list that older one instead.
TEST(WrongRuns, OlderFirmwareNeverStandsInForOneThatCannotBeCopied) {
  struct row {
    const char* name;
    std::string elf;  // relative to the package's parent
  } rows[] = {
      {"a missing ELF path", "missing/application.axf"},
      {"a directory", "firmware/application.axf"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    sample_package pkg;
    const std::string list = pkg.dir.path + "/list";
    write_file(list, "malloc_debug_hook Debug hooks must not ship\n");
    const std::string& refused = firmware("--symbol malloc_debug_hook");
    process_result first = run_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, refused, "", list}, pkg.dir.path);
    ASSERT_EQ(first.exit_status, 255);
    ASSERT_TRUE(file_exists(pkg.path + "/application.axf"));

    const std::string elf = pkg.dir.path + "/" + c.elf;
    if (c.elf.rfind("firmware/", 0) == 0)
      must_run("mkdir -p " + sh_quoted(elf));
    process_result r = run_process(
        {IMAGE_ASSEMBLER_PATH, pkg.path, elf, "", list}, pkg.dir.path);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const std::string cp = "cp " + echoed_argument(elf) + " ./";
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), cp);
    EXPECT_EQ(error_line(r.err).substr(error_line(r.err).rfind(": ") + 2), cp)
        << r.err;
    EXPECT_EQ(r.err.find("Debug hooks"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(pkg.path + "/application.axf"));
  }
}

TEST(WrongRuns, OldFirmwareThatCannotBeRemovedEndsBeforeAnyCommand) {
  sample_package pkg;
  must_run("mkdir -p " + sh_quoted(pkg.path + "/application.axf/kept"));
  write_file(pkg.path + "/km0_km4_image2.bin", "an earlier run's image");
  process_result r = run_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "image_assembler: error: cannot remove the old firmware "
            "'application.axf': " +
                std::string(std::strerror(ENOTEMPTY)) + "\n");
  // Nothing ran, so nothing that is there was made wrong.
  EXPECT_EQ(read_file(pkg.path + "/km0_km4_image2.bin"),
            "an earlier run's image");
}

// Faults of the runner that a run would otherwise survive with status 0,
// or never end.
TEST(WrongRuns, CommandsGetAProcessOfTheirOwn) {
  struct row {
    const char* name;
    std::function<void(wrong_run&)> set_up;
    int status;
    std::function<void(const wrong_run&, const process_result&)> check;
  } rows[] = {
      {"a line over the system's argument limit says why it cannot start",
       [](wrong_run& w) {
         // One argument may be at most 128 KiB on Linux, and the whole line
         // is one argument of the shell.
         // The program itself can still be given the path.
         w.elf = std::string(131060, 'x');
       },
       1,
       [](const wrong_run&, const process_result& r) {
         EXPECT_NE(r.err.find("; the first ended with no shell could be "
                              "started: " +
                              std::string(std::strerror(E2BIG)) + ": cp '"),
                   std::string::npos)
             << r.err.substr(0, 300);
       }},
      {"a listing whose reader cannot start ends, and fails",
       [](wrong_run& w) {
         // sort cannot write a directory; nm must not wait for ever on a
         // pipe whose reading end another child still holds.
         must_run("mkdir " + sh_quoted(w.pkg.path + "/application.map"));
         w.toolchain_with_nm(
             "\"$nm\" \"$@\"\nawk 'BEGIN { for (i = 0; i < 20000; i++) "
             "printf \"%08x T filler_%d\\n\", i, i }'\n");
       },
       1,
       [](const wrong_run& w, const process_result& r) {
         EXPECT_NE(r.err.find("cannot create application.map"),
                   std::string::npos)
             << r.err;
         EXPECT_NE(r.out.find(listing_line(w) + "\n"), std::string::npos);
       }},
      {"a tool's own pipeline gets SIGPIPE as it should",
       [](wrong_run& w) {
         wrap_pick(w.pkg.path, "yes | head -n 1 >/dev/null\n");
       },
       0,
       [](const wrong_run&, const process_result& r) { EXPECT_EQ(r.err, ""); }},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    wrong_run w;
    c.set_up(w);
    const auto start = std::chrono::steady_clock::now();
    process_result r = w.run();
    EXPECT_LT(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count(),
        20.0);
    EXPECT_EQ(r.exit_status, c.status);
    c.check(w, r);
  }
}

// The lock is the program's own: a tool that leaves a process behind must
// not make the next run wait for it.
TEST(WrongRuns, CommandsDoNotInheritTheLock) {
  sample_package pkg;
  temp_dir marks;
  const std::string left = marks.path + "/left";
  wrap_pick(pkg.path, "[ -e " + sh_quoted(left) + " ] || { touch " +
                          sh_quoted(left) +
                          "; sleep 10 </dev/null >/dev/null 2>&1 & }\n");
  process_result first = run_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  ASSERT_EQ(first.exit_status, 0);
  const auto start = std::chrono::steady_clock::now();
  process_result second = run_process(
      {IMAGE_ASSEMBLER_PATH, pkg.path, firmware(), "", "none"}, pkg.dir.path);
  EXPECT_LT(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count(),
      5.0);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.err, "");
}

}  // namespace
