#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lines {

// One word with its quotes taken away. `stars` holds the positions in
// `text` of the '*'s that stood outside quotes: those match names.
struct word {
  std::string text;
  std::vector<std::size_t> stars;
  bool is_pattern() const { return !stars.empty(); }
};

struct command {
  std::vector<word> words;
};

// A line read: one command, or two joined by "|", and the file of a
// trailing "> FILE". `refusal` says why a line was not read; then nothing
// else holds.
struct read_result {
  std::vector<command> commands;
  std::optional<std::string> output_file;
  std::string refusal;
  bool ok() const { return refusal.empty(); }
};

// Reads a line in the forms the programs write: words split by blanks and
// tabs, '...' (so '\'' gives a quote), "..." (where \" \\ \$ \` stand for
// the second character), a backslash outside quotes keeping the next
// character, one "|", a trailing "> FILE", and "*" outside quotes in the
// last part of a path. Anything else that sh would read as syntax outside
// quotes is refused, never guessed at.
read_result read_line(std::string_view line);

}  // namespace lines
