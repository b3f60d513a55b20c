#include "assembler/check_list_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace assembler {

namespace {

// White space as the C locale has it, whatever the program's locale.
bool is_c_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr std::size_t byte_order_mark_size = sizeof byte_order_mark - 1;

}  // namespace

check_list_reader::check_list_reader(byte_source source, std::size_t line_limit)
    : source_(std::move(source)), limit_(line_limit) {}

// Appends what the source gives next; false at its end or on an error.
bool check_list_reader::fill() {
  if (at_end_ || errno_ != 0) return false;
  if (pos_ == end_) pos_ = end_ = 0;
  for (;;) {
    const long n = source_(buffer_ + end_, sizeof buffer_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR) {
      errno_ = errno != 0 ? errno : EIO;
      return false;
    }
  }
}

// The next byte, or -1 at the end, on an error, or past the line limit.
int check_list_reader::get() {
  if (too_long_) return -1;
  if (pos_ == end_ && !fill()) return -1;
  const int c = static_cast<unsigned char>(buffer_[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else if (++column_ > limit_) {
    too_long_ = true;
    return -1;
  }
  return c;
}

check_list_reader::status check_list_reader::read_entry(check_entry& entry) {
  entry.symbol.clear();
  entry.message.clear();
  if (!started_) {
    started_ = true;
    while (end_ < byte_order_mark_size && fill()) {
    }
    if (end_ >= byte_order_mark_size &&
        std::memcmp(buffer_, byte_order_mark, byte_order_mark_size) == 0)
      pos_ = byte_order_mark_size;
  }
  int c = get();
  while (is_c_space(c)) c = get();
  while (c >= 0 && !is_c_space(c)) {
    entry.symbol += static_cast<char>(c);
    c = get();
  }
  // The white space that ends the symbol begins its message, unless it
  // ends the line.
  while (c >= 0 && c != '\n') {
    entry.message += static_cast<char>(c);
    c = get();
  }
  if (too_long_) return status::line_too_long;
  if (errno_ != 0) return status::read_error;
  if (entry.symbol.empty()) return status::end;
  return status::entry;
}

long find_symbol(const std::vector<std::string_view>& lines,
                 std::string_view symbol) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(symbol) != std::string_view::npos)
      return static_cast<long>(i);
  return -1;
}

}  // namespace assembler
