#include "runner/command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runner/shell_quote.h"
#include "tests/support/process.h"

namespace {

struct recorder {
  std::ostringstream echo;
  std::vector<std::string> ran;
  runner::command_runner runner;
  recorder() {
    runner.echo = &echo;
    runner.shell = [this](const std::string& line) {
      ran.push_back(line);
      return 0;
    };
  }
};

TEST(ComposedCommand, EachLineHoldsOnlyItsOwnPieces) {
  recorder r;
  runner::run_composed(r.runner, runner::literal{"cp "},
                       runner::argument{"my file.axf"}, runner::literal{" ./"});
  runner::run_fixed(r.runner, "rm -f *.bin");
  runner::run_composed(r.runner, runner::argument{""},
                       runner::literal{"arm-none-eabi-nm x | sort > y"});
  runner::run_fixed(r.runner, "cat a b > c");
  runner::run_composed(r.runner, runner::literal{"./pick "}, runner::number{0},
                       runner::literal{" "}, runner::number{4294967295u});
  runner::run_composed(r.runner, runner::argument{"/opt/arm/bin/"},
                       runner::literal{"arm-none-eabi-objdump"});

  const std::vector<std::string> expected = {
      "cp 'my file.axf' ./",           "rm -f *.bin",
      "arm-none-eabi-nm x | sort > y", "cat a b > c",
      "./pick 0 4294967295",           "'/opt/arm/bin/'arm-none-eabi-objdump",
  };
  EXPECT_EQ(r.ran, expected);
  std::string echoed;
  for (const auto& line : expected) echoed += line + "\n";
  EXPECT_EQ(r.echo.str(), echoed);
}

TEST(RunCommand, EchoIsFlushedBeforeTheShellStarts) {
  std::ostringstream echo;
  std::string seen_at_start;
  runner::run_command("true", echo, [&](const std::string&) {
    seen_at_start = echo.str();
    return 0;
  });
  EXPECT_EQ(seen_at_start, "true\n");
}

TEST(RunCommand, GivesTheShellsWaitStatus) {
  std::ostringstream echo;
  int status = runner::run_command("exit 3", echo);
  runner::command_outcome outcome = runner::decode_wait_status(status);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(echo.str(), "exit 3\n");
}

TEST(DecodeWaitStatus, TellsSuccessFailureAndInterrupts) {
  struct row {
    const char* line;
    bool succeeded;
    int exit_status;
    int term_signal;
    int interrupt_signal;
    const char* described;
  } rows[] = {
      {"true", true, 0, 0, 0, "exit status 0"},
      {"exit 1", false, 1, 0, 0, "exit status 1"},
      {"no-such-command-here 2>/dev/null", false, 127, 0, 0, "exit status 127"},
      {"exit 130", false, 130, 0, SIGINT, "exit status 130"},
      {"exit 131", false, 131, 0, SIGQUIT, "exit status 131"},
      {"exit 143", false, 143, 0, 0, "exit status 143"},
      {"kill -TERM $$", false, -1, SIGTERM, 0, "signal 15"},
      {"kill -INT $$", false, -1, SIGINT, SIGINT, "signal 2"},
      {"kill -QUIT $$", false, -1, SIGQUIT, SIGQUIT, "signal 3"},
  };
  // The runner's own children must read as system()'s do.
  for (const row& r : rows) {
    for (int status : {std::system(r.line), runner::spawn_shell(r.line)}) {
      SCOPED_TRACE(r.line);
      runner::command_outcome o = runner::decode_wait_status(status);
      EXPECT_EQ(o.succeeded, r.succeeded);
      EXPECT_EQ(o.exit_status, r.exit_status);
      EXPECT_EQ(o.term_signal, r.term_signal);
      EXPECT_EQ(o.interrupt_signal, r.interrupt_signal);
      EXPECT_EQ(runner::describe_outcome(o), r.described);
    }
  }
  EXPECT_EQ(runner::describe_outcome(
                runner::decode_wait_status(runner::status_not_started)),
            "no shell could be started");
  EXPECT_EQ(runner::describe_outcome(
                runner::decode_wait_status(runner::status_not_collected)),
            "a status that could not be collected");
}

TEST(SpawnPipeline, BothSidesAreSeen) {
  test_support::temp_dir dir;
  const std::string out = dir.path + "/sorted";
  const runner::pipeline_status status = runner::spawn_pipeline(
      "printf 'b\\na\\n'; exit 3",
      "sort > " + runner::quote_argument(out) + "; exit 4");
  const runner::command_outcome left = runner::decode_wait_status(status.left);
  const runner::command_outcome right =
      runner::decode_wait_status(status.right);
  EXPECT_EQ(left.exit_status, 3);
  EXPECT_EQ(right.exit_status, 4);
  EXPECT_EQ(test_support::read_file(out), "a\nb\n");
}

}  // namespace
