// "lines_sh -c LINE": runs LINE with the line runner as "sh -c LINE" runs
// it through the shell, so that a test can run both the same way.

#include <cstring>
#include <iostream>

#include "lines/run_line.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-c") != 0) {
    std::cerr << "usage: lines_sh -c LINE\n";
    return 2;
  }
  const int status = lines::run_line(argv[2], lines::run_options{});
  if (status < 0) return 1;
  // As sh gives a command that a signal ended: 128 and the signal.
  if ((status & 0x7f) != 0) return 128 + (status & 0x7f);
  return (status >> 8) & 0xff;
}
