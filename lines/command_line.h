#pragma once

// How a program's words become one Windows command line, which the C
// runtime of the started program splits again into argv. Portable, so that
// it is tested on every host.

#include <string>
#include <string_view>
#include <vector>

namespace lines {

// One word as the C runtime reads it back: bare when it holds no blank and
// no quote, else in double quotes, with a quote written \" and the
// backslashes before a quote or the closing quote doubled.
std::string quote_for_command_line(std::string_view word);

// The words, each quoted, joined by single blanks.
std::string command_line_of(const std::vector<std::string>& words);

}  // namespace lines
