#include "launcher/upload_words.h"

#include "runner/shell_quote.h"

namespace launcher {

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

// Inside double quotes a backslash stands only before these.
bool is_double_quote_escape(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`';
}

bool is_safe_word(std::string_view word) {
  for (char c : word)
    if (!is_safe_char(c)) return false;
  return true;
}

}  // namespace

upload_words read_upload_words(
    std::string_view argument,
    const std::vector<std::string_view>& later_arguments) {
  argument = argument.substr(0, argument.find('\n'));
  upload_words upload;
  upload.gaps.emplace_back();
  std::string word;
  bool in_word = false;  // a word has begun, maybe still empty ('')
  auto end_word = [&] {
    upload.words.push_back(word);
    upload.gaps.emplace_back();
    word.clear();
    in_word = false;
  };
  const size_t size = argument.size();
  size_t i = 0;
  while (i < size) {
    const char c = argument[i];
    if (is_blank(c)) {
      if (in_word) end_word();
      upload.gaps.back() += c;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t close = argument.find('\'', i + 1);
      if (close == std::string_view::npos) return {};
      word += argument.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      for (++i; i < size && argument[i] != '"'; ++i) {
        if (argument[i] == '\\' && i + 1 < size &&
            is_double_quote_escape(argument[i + 1]))
          ++i;
        word += argument[i];
      }
      if (i == size) return {};
      ++i;
    } else {
      // A backslash at the very end has nothing to keep and stays, as in sh.
      if (c == '\\' && i + 1 < size) ++i;
      word += argument[i];
      ++i;
    }
  }
  if (in_word) end_word();

  for (std::string_view later : later_arguments) {
    if (!upload.words.empty() || !upload.gaps.back().empty())
      upload.gaps.back() += ' ';
    upload.words.emplace_back(later.substr(0, later.find('\n')));
    upload.gaps.emplace_back();
  }
  upload.ok = true;
  return upload;
}

std::string quote_upload_words(const upload_words& upload) {
  std::string out;
  for (size_t i = 0; i < upload.words.size(); ++i) {
    out += upload.gaps[i];
    const std::string& word = upload.words[i];
    if (word.empty())
      out += "''";  // quote_argument gives nothing, and the word would vanish
    else if (is_safe_word(word))
      out += word;
    else
      out += runner::quote_argument(word);
  }
  if (!upload.gaps.empty()) out += upload.gaps.back();
  return out;
}

}  // namespace launcher
