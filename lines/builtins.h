#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lines {

// Whether a command's name is one of the built-ins: cp, rm, cat and sort.
// They are never looked up as programs.
bool is_builtin(std::string_view name);

// What a built-in reads and writes: standard input as bytes (what a program
// before "|" wrote; empty otherwise), standard output into `output`, its
// errors to `errors` in the usual form ("cat: x: No such file or
// directory").
struct builtin_streams {
  std::string_view input;
  std::string& output;
  std::ostream& errors;
};

// Runs words[0], a built-in, and gives its exit status: 0, or 1 after an
// error. cp SOURCE TARGET (or SOURCE... DIRECTORY) refuses a file onto
// itself; rm -f FILE... says nothing of a file that is not there; cat
// FILE... joins those it can read and names the others; sort [FILE...]
// orders lines by bytes, as LC_ALL=C sort does. Options other than rm's -f
// are not built in and are an error.
int run_builtin(const std::vector<std::string>& words,
                builtin_streams& streams);

}  // namespace lines
