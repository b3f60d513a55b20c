#pragma once

// The words a POSIX sh makes of a command line's argument text, for the only
// syntax that quoted text may use: characters that mean nothing to the
// shell, blanks and tabs between words, single-quoted strings and \' outside
// them. Anything else outside single quotes could start a command, expand,
// redirect or glob, so the parse refuses it. The text follows a command
// name, so assignments and reserved words do not arise.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sh_words {

struct parse_result {
  bool ok = false;
  std::vector<std::string> words;
  std::size_t error_at = 0;  // offset of the refused character when !ok
};

inline bool is_bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

inline parse_result parse(std::string_view text) {
  parse_result result;
  std::string word;
  bool in_word = false;  // a word has begun, maybe still empty ('')
  auto refuse = [&](std::size_t at) {
    result.words.clear();
    result.error_at = at;
    return result;
  };
  // The shell gets a C string: a NUL would silently end the command.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return refuse(nul);
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      if (in_word) result.words.push_back(word);
      word.clear();
      in_word = false;
      ++i;
    } else if (is_bare(c)) {
      word += c;
      in_word = true;
      ++i;
    } else if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return refuse(i);
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
      word += '\'';
      in_word = true;
      i += 2;
    } else {
      return refuse(i);
    }
  }
  if (in_word) result.words.push_back(word);
  result.ok = true;
  return result;
}

// The words an upload argument stands for: its text up to the first end of
// line, split at runs of blanks and tabs.
inline std::vector<std::string> upload_words(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = text.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

// The one word an argument piece stands for; an empty piece stands for none.
inline std::vector<std::string> argument_words(std::string_view text) {
  if (text.empty()) return {};
  return {std::string(text)};
}

}  // namespace sh_words
