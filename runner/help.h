#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace runner {

// What a program's usage line and --help say, from one text.
struct usage_text {
  std::string_view synopsis;   // the arguments, after the program's name
  std::string_view arguments;  // one line for each
  std::string_view statuses;   // one line for each exit status
};

// "usage: PROGRAM SYNOPSIS", with an end of line.
std::string usage_line(const usage_text& usage);

// Answers --help or --version given as the only argument, on `out`. False,
// having printed nothing, for every other call.
bool answer_help_or_version(const usage_text& usage, int argc,
                            const char* const* argv, std::ostream& out);

}  // namespace runner
