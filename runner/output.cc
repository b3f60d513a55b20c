#include "runner/output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "runner/diagnostics.h"

namespace runner {

namespace {

// errno of the first failed write to standard output, from any thread.
std::atomic<int> output_error{0};

}  // namespace

void flush(std::ostream& out) {
  out.flush();
  if (out.fail() && &out == &std::cout) {
    int none = 0;
    output_error.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  }
}

void write_text(std::ostream& out, std::string_view text) {
  // ostream::write leaves the stream's width alone, so threads that share
  // std::cout touch no common stream state; it is one call to the C stream.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  flush(out);
}

void write_line(std::ostream& out, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  write_text(out, text);
}

int finish_output(int status) {
  flush(std::cout);
  if (!std::cout.fail()) return status;
  const int error = output_error.load() != 0 ? output_error.load() : EIO;
  report_error(std::string("cannot write standard output: ") +
               std::strerror(error));
  return status == 0 ? 1 : status;
}

}  // namespace runner
