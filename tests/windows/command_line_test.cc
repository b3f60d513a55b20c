// How words become a Windows command line; run on every host, and under
// wine against the C runtime that splits it again (windows_test.cc).
#include "lines/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrEat) {
  struct row {
    const char* word;
    const char* quoted;
  } rows[] = {
      {"plain", "plain"},
      {"C:\\dir\\tool", "C:\\dir\\tool"},  // backslashes alone stay
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},    // a\"b: 2n+1 before the quote
      {"dir\\", "dir\\"},              // bare: nothing to escape
      {"my dir\\", "\"my dir\\\\\""},  // doubled before the closing quote
      {"x\\\\ y", "\"x\\\\ y\""},      // not before a quote: as they are
      {"'single'", "'single'"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(lines::quote_for_command_line(r.word), r.quoted);
  }
}

TEST(CommandLine, JoinsWithOneBlankAndKeepsEmptyWords) {
  EXPECT_EQ(lines::command_line_of({"tool", "", "a b", "c"}),
            "tool \"\" \"a b\" c");
}

}  // namespace
