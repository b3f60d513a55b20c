#include "runner/shell_quote.h"

namespace runner {

std::string quote_argument(std::string_view text) {
  if (text.empty()) return {};
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace runner
