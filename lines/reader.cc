#include "lines/reader.h"

#include <algorithm>

namespace lines {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Inside double quotes a backslash stands only before these.
bool is_double_quote_escape(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`';
}

// Words that sh reads as its own syntax when they begin a command.
bool is_reserved(std::string_view text) {
  static constexpr std::string_view reserved[] = {
      "!",    "{",  "}",   "case", "do",   "done",  "elif", "else",
      "esac", "fi", "for", "if",   "then", "until", "while"};
  return std::find(std::begin(reserved), std::end(reserved), text) !=
         std::end(reserved);
}

bool is_name_char(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && c >= '0' && c <= '9');
}

// What sh makes of characters outside quotes that the forms never hold.
std::string_view unread_syntax(char c) {
  switch (c) {
    case ';':
    case '&':
    case '<':
    case '(':
    case ')':
    case '$':
    case '`':
      return "shell syntax";
    case '?':
    case '[':
      return "a pattern other than '*'";
    default:
      return {};
  }
}

std::string quoted_char(char c) { return std::string("'") + c + "'"; }

// The word being read, and what sh would see in how it was written.
struct word_in_progress {
  word w;
  bool started = false;      // a word has begun, maybe still empty ('')
  bool any_quoting = false;  // some of it was quoted or escaped
  bool plain_digits = true;  // only unquoted digits so far: "2" of "2>"
  bool name_so_far = true;   // only unquoted name characters so far
  bool assignment = false;   // NAME= at its start, unquoted
};

class line_reader {
 public:
  explicit line_reader(std::string_view line) : line_(line) {}

  read_result read() {
    if (line_.find('\n') != std::string_view::npos)
      return refuse("it holds an end of line");
    result_.commands.emplace_back();
    for (i_ = 0; i_ < line_.size() && result_.ok();) step();
    if (!result_.ok()) return result_;
    end_word();
    if (!result_.ok()) return result_;
    if (expecting_file_) return refuse("'>' has no file after it");
    if (result_.commands.back().words.empty())
      return refuse(result_.commands.size() > 1 ? "'|' has no command after it"
                                                : "it holds no command");
    return result_;
  }

 private:
  read_result refuse(std::string reason) {
    result_ = read_result{};
    result_.refusal = std::move(reason);
    return result_;
  }

  void step() {
    const char c = line_[i_];
    if (is_blank(c)) {
      end_word();
      ++i_;
      return;
    }
    if (c == '|') return pipe();
    if (c == '>') return redirect();
    // Syntax is named first, wherever it stands.
    if (std::string_view what = unread_syntax(c); !what.empty()) {
      refuse(quoted_char(c) + " outside quotes is " + std::string(what));
      return;
    }
    if (after_file_) {
      refuse("'>' and its file are not at the end");
      return;
    }
    if (c == '\'') return single_quoted();
    if (c == '"') return double_quoted();
    if (c == '\\') return escaped();
    if (!current_.started && (c == '#' || c == '~')) {
      refuse(quoted_char(c) + " at the start of a word is shell syntax");
      return;
    }
    begin_word();
    if (c == '*') current_.w.stars.push_back(current_.w.text.size());
    if (c == '=' && current_.name_so_far && !current_.w.text.empty())
      current_.assignment = true;
    current_.name_so_far =
        current_.name_so_far && is_name_char(c, current_.w.text.empty());
    current_.plain_digits = current_.plain_digits && c >= '0' && c <= '9';
    current_.w.text += c;
    ++i_;
  }

  void begin_word() { current_.started = true; }

  void quoted_part() {
    begin_word();
    current_.any_quoting = true;
    current_.plain_digits = false;
    current_.name_so_far = false;
  }

  void single_quoted() {
    const std::size_t close = line_.find('\'', i_ + 1);
    if (close == std::string_view::npos) {
      refuse("a single quote is not closed");
      return;
    }
    quoted_part();
    current_.w.text.append(line_.substr(i_ + 1, close - i_ - 1));
    i_ = close + 1;
  }

  void double_quoted() {
    quoted_part();
    for (++i_; i_ < line_.size() && line_[i_] != '"'; ++i_) {
      char c = line_[i_];
      if (c == '\\' && i_ + 1 < line_.size() &&
          is_double_quote_escape(line_[i_ + 1])) {
        c = line_[++i_];
      } else if (c == '$' || c == '`') {
        refuse(quoted_char(c) + " inside \"...\" is shell syntax");
        return;
      }
      current_.w.text += c;
    }
    if (i_ == line_.size()) {
      refuse("a double quote is not closed");
      return;
    }
    ++i_;
  }

  void escaped() {
    if (i_ + 1 == line_.size()) {
      refuse("it ends in a backslash");
      return;
    }
    quoted_part();
    current_.w.text += line_[i_ + 1];
    i_ += 2;
  }

  void pipe() {
    if (i_ + 1 < line_.size() && line_[i_ + 1] == '|') {
      refuse("'||' is shell syntax");
      return;
    }
    if (current_.started) end_word();
    if (!result_.ok()) return;
    if (result_.commands.size() > 1) {
      refuse("it holds more than one '|'");
      return;
    }
    if (expecting_file_ || after_file_) {
      refuse("'>' and its file are not at the end");
      return;
    }
    if (result_.commands.back().words.empty()) {
      refuse("'|' has no command before it");
      return;
    }
    result_.commands.emplace_back();
    ++i_;
  }

  void redirect() {
    // "2>" sends another stream; sh takes the digits for its number.
    if (current_.started && current_.plain_digits) {
      refuse("'" + current_.w.text + ">' redirects a stream other than " +
             "standard output");
      return;
    }
    end_word();
    if (!result_.ok()) return;
    if (expecting_file_ || after_file_) {
      refuse("it holds more than one '>'");
      return;
    }
    if (i_ + 1 < line_.size() &&
        (line_[i_ + 1] == '>' || line_[i_ + 1] == '&' ||
         line_[i_ + 1] == '|')) {
      refuse("'>" + std::string(1, line_[i_ + 1]) + "' is shell syntax");
      return;
    }
    if (result_.commands.back().words.empty()) {
      refuse("'>' has no command before it");
      return;
    }
    expecting_file_ = true;
    ++i_;
  }

  void end_word() {
    if (!current_.started) return;
    word_in_progress done = std::move(current_);
    current_ = word_in_progress{};
    command& into = result_.commands.back();
    const bool first = into.words.empty() && !expecting_file_;
    if (first && done.assignment) {
      refuse("'" + done.w.text + "' at the start sets a variable");
      return;
    }
    if (first && !done.any_quoting && is_reserved(done.w.text)) {
      refuse("'" + done.w.text + "' at the start is shell syntax");
      return;
    }
    if (done.w.is_pattern()) {
      const std::size_t slash = done.w.text.rfind('/');
      if (slash != std::string::npos && done.w.stars.front() < slash) {
        refuse("'*' outside quotes is only read in the last part of a path");
        return;
      }
      if (first || expecting_file_) {
        refuse(std::string("'*' outside quotes in ") +
               (first ? "a command's name" : "the file after '>'"));
        return;
      }
    }
    if (expecting_file_) {
      result_.output_file = std::move(done.w.text);
      expecting_file_ = false;
      after_file_ = true;
      return;
    }
    into.words.push_back(std::move(done.w));
  }

  std::string_view line_;
  std::size_t i_ = 0;
  read_result result_;
  word_in_progress current_;
  bool expecting_file_ = false;  // after '>', before its file
  bool after_file_ = false;      // the file has been read: only blanks now
};

}  // namespace

read_result read_line(std::string_view line) {
  return line_reader(line).read();
}

}  // namespace lines
