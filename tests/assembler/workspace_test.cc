/*
 * Writes each row's bytes to a temporary file, loads it with load_map_lines, and compares both the
 * whole text and the split lines with the row.
 */
#include "assembler/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace {

TEST(LoadMapLines, LineEnds) {
  struct row {
    const char* name;
    std::string content;
    // A newline ends a line rather than parting two: "a\n" gives one line, "\n" one empty line,
    // and "a\nb" still yields the unended "b".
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
    // Moved once more, as a phase's result is: the views stay good.
    assembler::loaded_map loaded = assembler::load_map_lines(path);
    const assembler::loaded_map map = std::move(loaded);
    EXPECT_EQ(*map.text, r.content);
    EXPECT_EQ(std::vector<std::string>(map.lines.begin(), map.lines.end()),
              r.lines);
  }
  // An unreadable path yields no lines, just as an empty file does, so lines alone cannot tell
  // them apart.
  EXPECT_TRUE(
      assembler::load_map_lines(dir.path + "/missing.map").lines.empty());
  EXPECT_TRUE(assembler::load_map_lines(dir.path).lines.empty());  // a dir
}

}  // namespace
