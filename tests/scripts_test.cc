// Runs the project's own scripts where a fault would cost a whole build.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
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

// Shims in front of PATH that log each call, a line per call.
struct shims {
  temp_dir dir;
  std::string log = dir.path + "/calls";
  std::vector<std::string> env() const {
    return {"PATH=" + dir.path + ":" + std::getenv("PATH")};
  }
  void add(const std::string& tool, const std::string& after = "") const {
    write_script(dir.path + "/" + tool, "echo \"" + tool + " $*\" >> " +
                                            sh_quoted(log) + "\n" + after);
  }
  std::string calls() const {
    return file_exists(log) ? read_file(log) : std::string();
  }
};

#ifdef __linux__
// The first CPU this process may use, for a child held to that one alone.
int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}
#endif

// The build and the working tests take -j from the CPUs the process may
// use, not those online; the waiting ones run 32 at once all the same, and
// run even when the others failed.
TEST(Scripts, TestTakesItsJobsFromTheAffinity) {
#ifdef __linux__
  const int cpu = first_allowed_cpu();
  if (cpu < 0 || !file_exists("/usr/bin/taskset"))
    GTEST_SKIP() << "needs sched_getaffinity and taskset";
  struct row {
    const char* failing;  // the ctest call that fails, by its label option
    int status;
  } rows[] = {{"none", 0}, {"-LE", 1}, {"-L ^", 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.failing);
    shims s;
    s.add("cmake");
    s.add("ctest", std::string("case \"$*\" in *'") + r.failing +
                       "'*) exit 8 ;; esac\n");
    const process_result p =
        run_process({"/usr/bin/taskset", "-c", std::to_string(cpu),
                     SOURCE_DIR "/scripts/test", "tsan"},
                    s.dir.path, s.env());
    EXPECT_EQ(p.exit_status, r.status) << p.err;
    EXPECT_EQ(s.calls(),
              "cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug "
              "-DFIT_WARNINGS_AS_ERRORS=ON -DFIT_ENABLE_TSAN=ON "
              "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only\n"
              "cmake --build build/tsan -j 1 --target launcher_tests\n"
              "ctest --test-dir build/tsan --output-on-failure -R launcher "
              "-j 1 -LE ^waits$ --no-tests=ignore\n"
              "ctest --test-dir build/tsan --output-on-failure -R launcher "
              "-j 32 -L ^waits$ --no-tests=ignore\n");
    EXPECT_EQ(p.out.find("all stages passed") != std::string::npos,
              r.status == 0)
        << p.out;
  }
#else
  GTEST_SKIP() << "needs sched_getaffinity";
#endif
}

#ifdef __linux__
// scripts/test held to one CPU, its stage logs in a directory of the test's.
std::vector<std::string> one_cpu_test(int cpu,
                                      const std::vector<std::string>& stages) {
  std::vector<std::string> argv = {"/usr/bin/taskset", "-c",
                                   std::to_string(cpu),
                                   SOURCE_DIR "/scripts/test"};
  argv.insert(argv.end(), stages.begin(), stages.end());
  return argv;
}
#endif

// The stages run at once, a build of one stage beside the tests of
// another; on one CPU never two builds or two test runs at once. Each
// stage's output comes whole, in the stages' order.
TEST(Scripts, TestRunsTheStagesAtOnceInTheirSlots) {
#ifdef __linux__
  const int cpu = first_allowed_cpu();
  if (cpu < 0 || !file_exists("/usr/bin/taskset"))
    GTEST_SKIP() << "needs sched_getaffinity and taskset";
  shims s;
  const std::string d = sh_quoted(s.dir.path);
  // Each notes an overlap with its own kind; a test run looks for a build
  // beside it for a second.
  const std::string at = "d=" + d + "\n";
  s.add("cmake", at + "case \"$1\" in --build)\n"
                      "  mkdir \"$d/building\" 2>/dev/null || echo 'two "
                      "builds' >> \"$d/seen\"\n"
                      "  sleep 0.5; rmdir \"$d/building\" ;;\nesac\n");
  s.add("ctest", at + "mkdir \"$d/testing\" 2>/dev/null || echo 'two test "
                      "runs' >> \"$d/seen\"\n"
                      "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
                      "  [ ! -d \"$d/building\" ] || echo 'a build beside the "
                      "tests' >> \"$d/seen\"\n"
                      "  sleep 0.1\ndone\nrmdir \"$d/testing\"\n");
  temp_dir logs;
  std::vector<std::string> env = s.env();
  env.push_back("FIT_TEST_LOGS=" + logs.path);
  const process_result p =
      run_process(one_cpu_test(cpu, {"gcc", "tsan"}), s.dir.path, env);
  EXPECT_EQ(p.exit_status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "\n== g++: build and test\n\n== thread sanitizer: launcher "
            "tests\n\nall stages passed: gcc tsan\n");
  const std::string seen = file_exists(s.dir.path + "/seen")
                               ? read_file(s.dir.path + "/seen")
                               : std::string();
  EXPECT_EQ(seen.find("two"), std::string::npos) << seen;
  EXPECT_NE(seen.find("a build beside the tests"), std::string::npos);
#else
  GTEST_SKIP() << "needs sched_getaffinity";
#endif
}

// A stop reaches every stage: the running build ends, or is killed after
// the grace if it takes no notice, no stage starts after it, the stop is
// said once and the run ends as the signal would.
TEST(Scripts, TestStoppedEndsEveryStage) {
#ifdef __linux__
  const int cpu = first_allowed_cpu();
  if (cpu < 0 || !file_exists("/usr/bin/taskset"))
    GTEST_SKIP() << "needs sched_getaffinity and taskset";
  struct row {
    const char* name;
    int sig;
    const char* ignores;  // what the build ignores, set before its pid is
                          // noted: a stop that came first would end it
    double at_least, at_most;
  } rows[] = {
      {"SIGTERM", SIGTERM, "", 0, 2},
      {"SIGINT", SIGINT, "", 0, 2},
      {"SIGTERM, a build that ignores it", SIGTERM, "TERM INT", 4.5, 8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    shims s;
    const std::string pids = s.dir.path + "/builds";
    const std::string ignore =
        *r.ignores ? std::string("trap '' ") + r.ignores + "; " : "";
    s.add("cmake", "case \"$1\" in --build) " + ignore + "echo $$ >> " +
                       sh_quoted(pids) + "; exec sleep 60 ;; esac\n");
    s.add("ctest");
    temp_dir logs;
    std::vector<std::string> env = s.env();
    env.push_back("FIT_TEST_LOGS=" + logs.path);
    started_process child =
        start_process(one_cpu_test(cpu, {"gcc", "tsan"}), s.dir.path, env);
    ASSERT_TRUE(wait_until(20, [&] { return file_exists(pids); }));
    const int build = std::stoi(read_file(pids));
    const auto start = std::chrono::steady_clock::now();
    kill(child.pid, r.sig);
    const process_result p = wait_process(child);
    const double took = seconds_since(start);
    EXPECT_EQ(p.term_signal, r.sig);
    EXPECT_GE(took, r.at_least);
    EXPECT_LE(took, r.at_most);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, std::string("test: stopped by ") +
                         (r.sig == SIGINT ? "SIGINT" : "SIGTERM") +
                         "; the stages' logs are in " + logs.path + "\n");
    EXPECT_TRUE(process_gone(build));
    // The other stage was waiting for the build slot: it must not build.
    sleep(1);
    EXPECT_EQ(read_file(pids), std::to_string(build) + "\n");
  }
#else
  GTEST_SKIP() << "needs sched_getaffinity";
#endif
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// clang-tidy runs side by side, once on each source, and a finding fails
// the lint with every finding printed whole, whichever run ends first.
TEST(Scripts, LintRunsClangTidyOnEachSourceOnce) {
  const process_result listed =
      run_process({"/bin/sh", "-c",
                   "git ls-files 'process/*.cc' 'runner/*.cc' 'lines/*.cc' "
                   "'assembler/*.cc' 'launcher/*.cc' 'sample/tools/*.cc' | "
                   "grep -v -- '-win32\\.cc$'"},
                  SOURCE_DIR);
  if (listed.exit_status != 0 || listed.out.empty())
    GTEST_SKIP() << "needs a git checkout";
  std::vector<std::string> expected;
  for (const std::string& file : sorted_lines(listed.out))
    expected.push_back("clang-tidy --quiet -p build/lint " + file);

  // A finding in two lines with a pause between them, so that runs side
  // by side would mix them unless each is printed whole.
  const std::string finding =
      "echo \"$4:1:1: error: planted [check]\"; sleep 0.3; echo \"  $4\"; "
      "exit 1";
  struct row {
    const char* name;
    std::string failing;  // a case pattern of the files with a finding
    std::string out;
    int status;
  } rows[] = {
      {"clean", "none", "lint: clean\n", 0},
      {"two findings", "runner/output.cc|lines/glob.cc", "", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    shims s;
    s.add("clang-format");
    s.add("cmake");
    s.add("clang-tidy",
          "case \"$4\" in " + r.failing + ") " + finding + " ;; esac\n");
    const process_result p =
        run_process({SOURCE_DIR "/scripts/lint"}, s.dir.path, s.env());
    EXPECT_EQ(p.exit_status, r.status);
    EXPECT_EQ(p.err, "");
    std::vector<std::string> tidy;
    for (const std::string& call : sorted_lines(s.calls()))
      if (call.rfind("clang-tidy ", 0) == 0) tidy.push_back(call);
    EXPECT_EQ(tidy, expected);
    if (r.status == 0) {
      EXPECT_EQ(p.out, r.out);
      continue;
    }
    const std::string output =
        "runner/output.cc:1:1: error: planted [check]\n  runner/output.cc\n";
    const std::string glob =
        "lines/glob.cc:1:1: error: planted [check]\n  lines/glob.cc\n";
    EXPECT_TRUE(p.out == output + glob || p.out == glob + output) << p.out;
  }
}

}  // namespace
