#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/run_state.h"
#include "runner/diagnostics.h"

namespace assembler_test {

// A run state whose commands are recorded instead of run.
struct recorded_run {
  assembler::run_state state;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> ran;
  std::vector<int> statuses;  // wait statuses to give, in order; then 0
  recorded_run() {
    state.commands.echo = &out;
    runner::set_program_name("image_assembler");
    runner::set_diagnostics(err);
    // Nothing is written: every file the run measures is there and empty.
    state.file_size = [](const std::string&) { return 0LL; };
    state.commands.shell = [this](const std::string& line) {
      ran.push_back(line);
      if (ran.size() <= statuses.size()) return statuses[ran.size() - 1];
      return 0;
    };
  }
  ~recorded_run() { runner::set_diagnostics(std::cerr); }
  recorded_run(const recorded_run&) = delete;
  recorded_run& operator=(const recorded_run&) = delete;
};

}  // namespace assembler_test
