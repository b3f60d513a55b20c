#pragma once

// Running a line with the line runner, for its tests.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lines/run_line.h"
#include "tests/support/process.h"

namespace test_support {

// "lines_sh -c LINE" in `cwd`, as run_process runs sh.
inline process_result run_lines_sh(const std::string& line,
                                   const std::string& cwd,
                                   const std::vector<std::string>& env = {}) {
  return run_process({LINES_SH_PATH, "-c", line}, cwd, env);
}

// Options whose output, errors and reports are kept for a test.
struct captured_run {
  std::ostringstream out;
  std::ostringstream errors;
  std::vector<std::string> reported;
  lines::run_options options;
  captured_run() {
    options.out = &out;
    options.errors = &errors;
    options.report = [this](const std::string& m) { reported.push_back(m); };
  }
};

}  // namespace test_support
