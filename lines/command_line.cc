#include "lines/command_line.h"

namespace lines {

std::string quote_for_command_line(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos)
    return std::string(word);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stand for themselves except before a quote.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote they would escape it.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string command_line_of(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quote_for_command_line(word);
  }
  return line;
}

}  // namespace lines
