#include "assembler/check_list_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A check list's bytes from memory, at most `chunk` bytes a call; after
// `fail_at` bytes it fails once with `error`.
struct text_source {
  std::string text;
  std::size_t chunk = 4096;
  std::size_t fail_at = std::string::npos;
  int error = 0;
  std::size_t at = 0;
  long operator()(char* buffer, std::size_t size) {
    if (at == fail_at) {
      fail_at = std::string::npos;
      errno = error;
      return -1;
    }
    std::size_t n =
        std::min({size, chunk, text.size() - at,
                  fail_at == std::string::npos ? text.size() : fail_at - at});
    text.copy(buffer, n, at);
    at += n;
    return static_cast<long>(n);
  }
};

using entry_list = std::vector<std::pair<std::string, std::string>>;

struct read_outcome {
  entry_list entries;
  assembler::check_list_reader::status last;
  long line;
  int error;
};

read_outcome read_all(const text_source& source) {
  assembler::check_list_reader reader(source);
  read_outcome got{{}, {}, 0, 0};
  assembler::check_entry entry;
  while ((got.last = reader.read_entry(entry)) ==
         assembler::check_list_reader::status::entry)
    got.entries.emplace_back(entry.symbol, entry.message);
  got.line = reader.line_number();
  got.error = reader.read_errno();
  return got;
}

TEST(ReadCheckEntry, EntriesAsWritten) {
  struct row {
    const char* name;
    std::string list;
    entry_list entries;
  } rows[] = {
      {"empty list", "", {}},
      {"only white space", " \n\t\n\r\n\v\f\n", {}},
      {"one blank before message", "sym use x\n", {{"sym", " use x"}}},
      {"tabs and carriage return kept",
       "sym\t\tmsg\r\n",
       {{"sym", "\t\tmsg\r"}}},
      {"no message", "sym\n", {{"sym", ""}}},
      {"symbol at end of file", "sym", {{"sym", ""}}},
      {"message at end of file", "sym msg", {{"sym", " msg"}}},
      {"leading blanks and empty lines skipped",
       "\n\n   sym msg\n",
       {{"sym", " msg"}}},
      {"several entries",
       "a one\nb\n  c three \n",
       {{"a", " one"}, {"b", ""}, {"c", " three "}}},
      {"CRLF lines", "a one\r\nb\r\n", {{"a", " one\r"}, {"b", "\r"}}},
      {"byte order mark skipped", "\xEF\xBB\xBFsym msg\n", {{"sym", " msg"}}},
      {"only a byte order mark", "\xEF\xBB\xBF", {}},
      {"byte order mark later is text",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{"a", ""},
        {"\xEF\xBB\xBF"
         "b",
         ""}}},
      {"two marks: the second is text",
       "\xEF\xBB\xBF\xEF\xBB\xBF x\n",
       {{"\xEF\xBB\xBF", " x"}}},
      {"part of a mark is text", "\xEF\xBB", {{"\xEF\xBB", ""}}},
      {"NUL bytes are symbol bytes",
       std::string("a\0b m\0\n", 7),
       {{std::string("a\0b", 3), std::string(" m\0", 3)}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // One byte a call puts every boundary between two reads.
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
      SCOPED_TRACE(chunk);
      read_outcome got = read_all({r.list, chunk});
      EXPECT_EQ(got.entries, r.entries);
      EXPECT_EQ(got.last, assembler::check_list_reader::status::end);
    }
  }
}

TEST(ReadCheckEntry, LongLinesAndReadErrorsStopTheList) {
  using status = assembler::check_list_reader::status;
  const std::size_t limit = assembler::check_list_reader::default_line_limit;
  const std::string full(limit, 'x');
  struct row {
    const char* name;
    text_source source;
    std::size_t entries;
    status last;
    long line;
    int error;
  } rows[] = {
      {"a line of exactly the limit",
       {"a\n" + full + "\nb\n"},
       3,
       status::end,
       4,
       0},
      {"the limit at the end of the file", {full}, 1, status::end, 1, 0},
      {"the mark is not part of the line",
       {"\xEF\xBB\xBF" + full + "\n"},
       1,
       status::end,
       2,
       0},
      {"one byte over: its line is named",
       {"a\n\nb\n" + full + "x\nc\n"},
       2,
       status::line_too_long,
       4,
       0},
      {"a carriage return counts",
       {full + "\r\n"},
       0,
       status::line_too_long,
       1,
       0},
      {"a long message",
       {"sym " + full + "\n"},
       0,
       status::line_too_long,
       1,
       0},
      {"a long blank line",
       {"a\n" + std::string(limit + 1, ' ') + "\n"},
       1,
       status::line_too_long,
       2,
       0},
      {"NUL bytes without end",
       {std::string(4 * limit, '\0')},
       0,
       status::line_too_long,
       1,
       0},
      {"a read error",
       {"a\nb\nc\n", 4096, 4, EIO},
       2,
       status::read_error,
       3,
       EIO},
      {"an interrupted read is retried",
       {"a\nb\nc\n", 4096, 4, EINTR},
       3,
       status::end,
       4,
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    read_outcome got = read_all(r.source);
    EXPECT_EQ(got.entries.size(), r.entries);
    EXPECT_EQ(got.last, r.last);
    EXPECT_EQ(got.line, r.line);
    EXPECT_EQ(got.error, r.error);
  }
}

TEST(ReadCheckEntry, EndlessListIsReadOnlyToTheLimit) {
  std::size_t given = 0;
  assembler::check_list_reader reader([&given](char* buffer, std::size_t size) {
    std::memset(buffer, 0, size);
    given += size;
    return static_cast<long>(size);
  });
  assembler::check_entry entry;
  EXPECT_EQ(reader.read_entry(entry),
            assembler::check_list_reader::status::line_too_long);
  EXPECT_LE(given, reader.line_limit() + 4096);
  EXPECT_LE(entry.symbol.size(), reader.line_limit());
  // It stays stopped and reads nothing more.
  EXPECT_EQ(reader.read_entry(entry),
            assembler::check_list_reader::status::line_too_long);
  EXPECT_LE(given, reader.line_limit() + 4096);
}

TEST(FindSymbol, PlainSubstringOverWholeLines) {
  const std::vector<std::string_view> map = {
      "20000000 T __ram_image2_text_start__",
      "20000040 T malloc_debug_hook",
      "20000080 D Heap_Config",
  };
  struct row {
    const char* symbol;
    long line;
  } rows[] = {
      {"malloc", 1},        // inside a longer name
      {"debug_hook", 1},    // the end of a name
      {"20000080", 2},      // the address column
      {" D ", 2},           // the type letter
      {"heap_config", -1},  // case-sensitive
      {"nothing_like_it", -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.symbol);
    EXPECT_EQ(assembler::find_symbol(map, r.symbol), r.line);
  }
}

}  // namespace
