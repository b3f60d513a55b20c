#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test_support {

// A child on a pseudo-terminal of its own: the terminal is its standard
// input, output and error, and its process group is the terminal's
// foreground group, as when a person starts it in a shell.
struct pty_process {
  int pid = -1;
  int master = -1;
  std::string shown;  // what the terminal has shown so far
};

// With `tostop` the terminal stops a background group that writes to it
// (stty tostop).
pty_process start_on_pty(const std::vector<std::string>& argv,
                         const std::string& cwd,
                         const std::vector<std::string>& env = {},
                         bool tostop = false);

// Reads what the terminal shows until `text` has appeared or `seconds` have
// passed; true when it appeared.
bool read_until(pty_process& p, const std::string& text, double seconds);

// Types `keys` on the terminal ("\x03" is Ctrl-C).
void type_keys(const pty_process& p, const std::string& keys);

// Ends the child as a person or a system would: `sig` 0 types Ctrl-C, any
// other is sent to the child alone. Then as finish_pty; `seconds_taken` is
// how long the child took to end after that.
process_result stop_on_pty(pty_process& p, int sig, double& seconds_taken);

// Reads until the child has ended, then collects it; `out` is what the
// terminal showed. Gives up after `seconds` with the child killed.
process_result finish_pty(pty_process& p, double seconds);

}  // namespace test_support
