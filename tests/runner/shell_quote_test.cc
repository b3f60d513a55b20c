#include "runner/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What a real sh prints for `printf %s <word>`.
std::string sh_printf(const std::string& word) {
  std::string inner = "printf %s " + word;
  std::string command = "sh -c " + runner::quote_argument(inner);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(QuoteArgument, SingleQuotedForm) {
  struct row {
    const char* text;
    const char* quoted;
  } rows[] = {
      {"plain", "'plain'"},
      {"/usr/bin/", "'/usr/bin/'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(runner::quote_argument(r.text), r.quoted);
  }
}

TEST(QuoteArgument, ShellGivesBackTheExactBytes) {
  const char* texts[] = {
      "two words",
      "  lead and trail  ",
      "tab\there",
      "it's",
      "'",
      "a;b",
      "$(touch pwned)",
      "`touch pwned`",
      "*",
      "~/x",
      "a\\b",
      "\"double\"",
      "a|b&c>d<e",
      "$HOME",
      "#not a comment",
      "!x",
      "{a,b}",
      "back\\'slash",
      "\xc3\xa9t\xc3\xa9",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sh_printf(runner::quote_argument(text)), text);
  }
}

TEST(QuoteArgument, EmptyTextAddsNothing) {
  EXPECT_EQ(sh_printf("x" + runner::quote_argument("") + "y"), "xy");
}

}  // namespace
