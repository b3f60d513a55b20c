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

namespace {

bool is_safe_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_safe_word(std::string_view word) {
  for (char c : word)
    if (!is_safe_char(c)) return false;
  return true;
}

}  // namespace

std::string quote_upload_argument(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    if (is_blank(text[i])) {
      while (j < text.size() && is_blank(text[j])) ++j;
      out.append(text, i, j - i);
    } else {
      while (j < text.size() && !is_blank(text[j])) ++j;
      std::string_view word = text.substr(i, j - i);
      if (is_safe_word(word))
        out += word;
      else
        out += quote_argument(word);
    }
    i = j;
  }
  return out;
}

}  // namespace runner
