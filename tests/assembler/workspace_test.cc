#include "assembler/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace {

TEST(LoadMapLines, LineEnds) {
  struct row {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } rows[] = {
      {"empty file", "", {}},
      {"one line with end", "a\n", {"a"}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"blank line inside", "a\n\nb\n", {"a", "", "b"}},
      {"only an end of line", "\n", {""}},
      {"carriage returns kept", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"blanks and tabs kept", " a\tb \n", {" a\tb "}},
  };
  test_support::temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir.path + "/application.map";
    test_support::write_file(path, r.content);
    std::string text;
    std::vector<std::string_view> lines;
    assembler::load_map_lines(path, text, lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), r.lines);
  }
  std::string text;
  std::vector<std::string_view> lines;
  assembler::load_map_lines(dir.path + "/missing.map", text, lines);
  EXPECT_TRUE(lines.empty());
  assembler::load_map_lines(dir.path, text, lines);  // a directory
  EXPECT_TRUE(lines.empty());
}

}  // namespace
