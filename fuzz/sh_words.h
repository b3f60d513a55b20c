#pragma once

// The words a POSIX sh makes of a command line's argument text, for the only
// syntax that quoted text may use: characters that mean nothing to the
// shell, blanks and tabs between words, single-quoted strings and \' outside
// them. Anything else outside single quotes could start a command, expand,
// redirect or glob, so the parse refuses it. The text follows a command
// name, so assignments and reserved words do not arise. A second reader
// gives the words the shell makes of text with quoting alone, the syntax of
// the upload argument.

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

// The words a POSIX sh makes of text when quoting is all it acts on, as
// the upload argument is read. Blanks and tabs split words. '...' keeps
// everything. In "..." a backslash stands for the next character only before
// " \ $ and `; outside quotes it stands for any next character, and for
// itself when nothing follows. Not ok, at the quote, when one is not closed.
inline parse_result quoted_words(std::string_view text) {
  parse_result result;
  std::string word;
  bool in_word = false;
  enum { outside, in_single, in_double } state = outside;
  std::size_t opened_at = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool has_next = i + 1 < text.size();
    switch (state) {
      case outside:
        if (c == ' ' || c == '\t') {
          if (in_word) result.words.push_back(word);
          word.clear();
          in_word = false;
          break;
        }
        in_word = true;
        if (c == '\'' || c == '"') {
          state = c == '\'' ? in_single : in_double;
          opened_at = i;
        } else if (c == '\\' && has_next) {
          word += text[++i];
        } else {
          word += c;
        }
        break;
      case in_single:
        if (c == '\'')
          state = outside;
        else
          word += c;
        break;
      case in_double:
        if (c == '"')
          state = outside;
        else if (c == '\\' && has_next &&
                 std::string_view("\"\\$`").find(text[i + 1]) !=
                     std::string_view::npos)
          word += text[++i];
        else
          word += c;
        break;
    }
  }
  if (state != outside) {
    result.words.clear();
    result.error_at = opened_at;
    return result;
  }
  if (in_word) result.words.push_back(word);
  result.ok = true;
  return result;
}

// The words an upload stands for: those of its argument up to the first end
// of line, then each later argument up to its first end of line as one more.
inline parse_result upload_words(std::string_view argument,
                                 const std::vector<std::string_view>& later) {
  parse_result result = quoted_words(argument.substr(0, argument.find('\n')));
  if (!result.ok) return result;
  for (std::string_view text : later)
    result.words.emplace_back(text.substr(0, text.find('\n')));
  return result;
}

// The program arguments a fuzz input stands for: its pieces between NULs,
// since no argument can hold one.
inline std::vector<std::string_view> program_arguments(std::string_view text) {
  std::vector<std::string_view> arguments;
  for (;;) {
    const std::size_t nul = text.find('\0');
    arguments.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return arguments;
    text.remove_prefix(nul + 1);
  }
}

// The one word an argument piece stands for; an empty piece stands for none.
inline std::vector<std::string> argument_words(std::string_view text) {
  if (text.empty()) return {};
  return {std::string(text)};
}

}  // namespace sh_words
