#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// One line of a child's output and when its end of line arrived, in seconds
// after the child was started. A last line without an end of line gets the
// time of the end of its stream.
struct timed_line {
  int stream = 1;  // 1 standard output, 2 standard error
  double seconds = 0;
  std::string text;  // without the end of line
};

struct timed_result {
  std::string out;
  std::string err;
  std::vector<timed_line> lines;  // both streams, in order of arrival
  int exit_status = -1;           // when it exited
  int term_signal = 0;            // when a signal ended it
  double seconds = 0;             // when both streams had ended
};

struct timed_options {
  std::vector<std::string> env;  // "NAME=value", added to the inherited ones
  // Called after each piece of output with what came so far and the child's
  // pid, so that a test can act at a moment of the run.
  std::function<void(const timed_result& so_far, int pid)> on_output;
};

// Runs argv[0] (a path) in `cwd` with standard input from /dev/null and
// reads both output streams through pipes as they come.
timed_result run_timed(const std::vector<std::string>& argv,
                       const std::string& cwd,
                       const timed_options& options = {});

// The lines of one stream.
std::vector<timed_line> lines_of(const timed_result& result, int stream);

}  // namespace test_support
