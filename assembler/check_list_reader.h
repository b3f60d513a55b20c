#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace assembler {

struct check_entry {
  std::string symbol;
  std::string message;  // rest of the symbol's line, leading blanks included
};

// Gives up to `size` bytes of a check list in `buffer`: how many, 0 at its
// end, or -1 with errno set, as read() does.
using byte_source = std::function<long(char* buffer, std::size_t size)>;

// Reads a symbol check list entry by entry in bounded memory: a line longer
// than the limit stops the reading instead of growing without end.
class check_list_reader {
 public:
  static constexpr std::size_t default_line_limit = 65536;
  enum class status { entry, end, line_too_long, read_error };

  explicit check_list_reader(byte_source source,
                             std::size_t line_limit = default_line_limit);

  // The next entry; after anything but `entry` it gives the same again.
  status read_entry(check_entry& entry);

  std::size_t line_limit() const { return limit_; }
  // The line being read: the over-long one after line_too_long.
  long line_number() const { return line_; }
  int read_errno() const { return errno_; }

 private:
  int get();
  bool fill();

  byte_source source_;
  std::size_t limit_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool at_end_ = false;
  bool too_long_ = false;
  int errno_ = 0;
  long line_ = 1;
  std::size_t column_ = 0;  // bytes of the current line so far
};

// Index of the first line holding `symbol` as a substring, or -1.
long find_symbol(const std::vector<std::string_view>& lines,
                 std::string_view symbol);

}  // namespace assembler
