/*
 * Exercises the stages of an image build inside the test process: splitting the map, reading the
 * check list, looking up symbols, scanning region bounds and wake modes, issuing commands and
 * settling the exit code. Tests that need a run state take it from recorded_run, whose shell hook
 * stores each command line and hands back a scripted wait status, so no tool is started. Parser
 * tests feed bytes from memory through text_source, or write small files in a temporary directory.
 * Most cases are rows of a table, with SCOPED_TRACE naming the row that failed. The diagnostics
 * stream is shared by the whole process, so recorded_run redirects it when made and points it back
 * at std::cerr when destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/check_list.h"
#include "assembler/companions.h"
#include "assembler/images.h"
#include "assembler/map_scan.h"
#include "assembler/run.h"
#include "assembler/symbol_check.h"
#include "assembler/workspace.h"
#include "runner/diagnostics.h"
#include "tests/support/package.h"
#include "tests/support/process.h"

namespace {

using assembler::run_state;

// A run state whose commands are recorded instead of run.
struct recorded_run {
  run_state state;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> ran;
  std::vector<int> statuses;  // wait statuses to give, in order; then 0
  // Hooks the state up to this object's own members: the echo goes to out, diagnostics to err. A
  // test can then change state, statuses or map lines before it calls the stage under test.
  recorded_run() {
    state.commands.echo = &out;
    runner::set_program_name("image_assembler");
    runner::set_diagnostics(err);
    // Nothing is written: every file the run measures is there and empty.
    state.file_size = [](const std::string&) { return 0LL; };
    state.commands.shell = [this](const std::string& line) {
      ran.push_back(line);
      // The line is stored first, so ran.size() is the 1-based number of this command: the first
      // call reads statuses[0]. Once the script is used up, every further command succeeds with 0.
      if (ran.size() <= statuses.size()) return statuses[ran.size() - 1];
      return 0;
    };
  }
  // The diagnostics stream must stop referring to err before err is destroyed. With two objects
  // alive, as in the Labels test, only the one made last receives diagnostics.
  ~recorded_run() { runner::set_diagnostics(std::cerr); }
  // The shell hook captures this and the echo points at out, so a copy would still write into the
  // object it was copied from.
  recorded_run(const recorded_run&) = delete;
  recorded_run& operator=(const recorded_run&) = delete;
};

// Pins down that a newline ends a line rather than separating two: "a\n" is one line, "a\nb" is
// two, and a lone "\n" is one empty line. Only the newline is removed, so carriage returns and
// blanks stay.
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
    // The views do not own their characters, so they are copied into strings here, while text is
    // still alive.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), r.lines);
  }
  // A path that cannot be read as a file gives a map without lines instead of an error the caller
  // must handle.
  std::string text;
  std::vector<std::string_view> lines;
  assembler::load_map_lines(dir.path + "/missing.map", text, lines);
  EXPECT_TRUE(lines.empty());
  assembler::load_map_lines(dir.path, text, lines);  // a directory
  EXPECT_TRUE(lines.empty());
}

// A check list's bytes from memory, at most `chunk` bytes a call; after
// `fail_at` bytes it fails once with `error`.
struct text_source {
  std::string text;
  std::size_t chunk = 4096;
  // npos means that no failure is planned, as at never reaches it.
  std::size_t fail_at = std::string::npos;
  int error = 0;
  std::size_t at = 0;
  // Follows the contract of read(): a positive count for bytes given, 0 at the end of the text,
  // and -1 with errno set on failure.
  long operator()(char* buffer, std::size_t size) {
    // The failure point is cleared before returning, so the next call carries on from the same
    // offset. That is what lets the EINTR row finish its list after one retry.
    if (at == fail_at) {
      fail_at = std::string::npos;
      errno = error;
      return -1;
    }
    // Stops a read exactly at the failure point. With the text "a\nb\nc\n" and fail_at 4, the
    // first call gives the 4 bytes "a\nb\n", the second fails, and a third would give "c\n".
    // Without a planned failure the last term is the whole text size, which never lowers the
    // minimum.
    std::size_t n =
        std::min({size, chunk, text.size() - at,
                  fail_at == std::string::npos ? text.size() : fail_at - at});
    text.copy(buffer, n, at);
    at += n;
    return static_cast<long>(n);
  }
};

using entry_list = std::vector<std::pair<std::string, std::string>>;

// Holds the entries read before the stop, the status that caused it, and the reader's line number
// and errno at that moment. The errno is 0 when no read failed.
struct read_outcome {
  entry_list entries;
  assembler::check_list_reader::status last;
  long line;
  int error;
};

// Drains a list through a new reader. The source is const while its call operator changes at and
// fail_at, so the reader has to work on a copy, and a table row can be read again with another
// chunk size.
read_outcome read_all(const text_source& source) {
  assembler::check_list_reader reader(source);
  read_outcome got{{}, {}, 0, 0};
  assembler::check_entry entry;
  // Any status other than entry ends the loop and is kept in got.last, so the end of the list, an
  // overlong line and a read error can be told apart.
  while ((got.last = reader.read_entry(entry)) ==
         assembler::check_list_reader::status::entry)
    got.entries.emplace_back(entry.symbol, entry.message);
  got.line = reader.line_number();
  got.error = reader.read_errno();
  return got;
}

// The symbol runs from the first non-blank byte to the next white space, and everything after it
// up to the newline is the message, including the separator. So "sym use x" gives "sym" and " use
// x", while "b\r\n" gives "b" and "\r". A byte order mark is dropped only once, at the very start
// of the list.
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

// The limit applies to the bytes of a line before its newline. A carriage return and leading
// blanks count towards it, a byte order mark at the start does not. Entries from earlier lines are
// still delivered, and the reader then stops at the bad line instead of skipping it.
TEST(ReadCheckEntry, LongLinesAndReadErrorsStopTheList) {
  using status = assembler::check_list_reader::status;
  const std::size_t limit = assembler::check_list_reader::default_line_limit;
  const std::string full(limit, 'x');
  struct row {
    const char* name;
    text_source source;
    std::size_t entries;
    status last;
    // Counted from 1. After a final newline it is one past the last line, so a list of three ended
    // lines stops at 4, while a single line without a newline stops at 1.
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

// The source never reports an end and never gives a newline, so only the line limit can stop the
// reader. This guards against memory growing without bound on such an input.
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
  // The reader may overshoot by at most 4096 bytes, since it can notice the excess only after a
  // block has arrived.
  EXPECT_LE(given, reader.line_limit() + 4096);
  EXPECT_LE(entry.symbol.size(), reader.line_limit());
  // It stays stopped and reads nothing more.
  EXPECT_EQ(reader.read_entry(entry),
            assembler::check_list_reader::status::line_too_long);
  // The counter covers both calls together, so a second round of reading up to the limit would
  // break this bound.
  EXPECT_LE(given, reader.line_limit() + 4096);
}

// The search looks at the raw line, not at a parsed name column, so an address or a type letter
// can match too. An entry in a check list therefore hits any line that contains its text.
TEST(FindSymbol, PlainSubstringOverWholeLines) {
  const std::vector<std::string_view> map = {
      "20000000 T __ram_image2_text_start__",
      "20000040 T malloc_debug_hook",
      "20000080 D Heap_Config",
  };
  struct row {
    const char* symbol;
    // Index into map, counted from 0, or -1 when no line contains the symbol.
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

// The order of the list decides, not that of the map: "first" stands on the first map line, yet
// "second" is reported because its entry comes earlier. It also occurs in "second_again", but
// still gives a single report. The message is printed as read, with its leading tab and its
// carriage return.
TEST(CheckForbiddenSymbols, FirstEntryThatHitsIsTheOnlyOneReported) {
  test_support::temp_dir dir;
  std::string list = dir.path + "/check_list";
  test_support::write_file(list,
                           "absent never here\n"
                           "second\tSecond is not allowed\r\n"
                           "first First is not allowed\n");
  recorded_run r;
  r.state.check_list_path = list;
  r.state.map_lines = {"00000001 T first", "00000002 T second",
                       "00000003 T second_again"};
  EXPECT_EQ(assembler::check_forbidden_symbols(r.state),
            assembler::check_result::refused);
  EXPECT_EQ(r.out.str(), list + "\n");
  EXPECT_EQ(r.err.str(), "\nERROR: \tSecond is not allowed\r\n\n");
}

// The check list is optional: when it cannot be opened the check passes without a diagnostic. The
// path is echoed as it stands, without quotes around its space.
TEST(CheckForbiddenSymbols, MissingListPassesAndStillPrintsItsPath) {
  recorded_run r;
  r.state.check_list_path = "/nonexistent/check list";
  r.state.map_lines = {"00000001 T anything"};
  EXPECT_EQ(assembler::check_forbidden_symbols(r.state),
            assembler::check_result::passed);
  EXPECT_EQ(r.out.str(), "/nonexistent/check list\n");
  EXPECT_EQ(r.err.str(), "");
}

// What the scan makes of a map.
struct scan_result {
  std::string sram_start_text, sram_end_text;
  std::uint32_t sram_start, sram_end;
  std::string xip_start_text;
  std::uint32_t xip_start, xip_end;
  std::uint32_t psram_start, psram_end;
  bool has_xip, has_psram;
};

// Runs the scan on a fresh state and copies out the results, as that state is gone when the
// function returns.
scan_result scan(const std::vector<std::string>& map) {
  recorded_run r;
  r.state.map_lines.assign(map.begin(), map.end());
  assembler::scan_map(r.state);
  const run_state& s = r.state;
  // The values are matched by position, so their order must follow the fields of scan_result.
  // Swapping two bounds of the same type would still compile.
  return {s.sram.start_text, s.sram.end_text, s.sram.start, s.sram.end,
          s.xip.start_text,  s.xip.start,     s.xip.end,    s.psram.start,
          s.psram.end,       s.has_xip,       s.has_psram};
}

// The address is the part of the line that ends three characters before the bound's name, which
// leaves out the blank, the type letter and the blank. In "20000000 T __ram_image2_text_start__"
// the name begins at offset 11, so the first 8 characters are taken.
TEST(MapScan, BoundsFromNmLines) {
  scan_result r = scan({
      "08000000 T __flash_text_start__",
      "08000010 T __flash_text_end__",
      "20000000 T __ram_image2_text_start__",
      "20000030 D __ram_image2_text_end__",
      "a0000000 T __psram_image2_text_start__",
      "a0000020 D __psram_image2_text_end__",
  });
  EXPECT_EQ(r.sram_start_text, "20000000");
  EXPECT_EQ(r.sram_end_text, "20000030");
  EXPECT_EQ(r.sram_start, 0x20000000u);
  EXPECT_EQ(r.sram_end, 0x20000030u);
  EXPECT_EQ(r.xip_start_text, "08000000");
  EXPECT_EQ(r.xip_start, 0x08000000u);
  EXPECT_EQ(r.xip_end, 0x08000010u);
  EXPECT_EQ(r.psram_start, 0xa0000000u);  // top bit set, kept unsigned
  EXPECT_EQ(r.psram_end, 0xa0000020u);
  EXPECT_TRUE(r.has_xip);
  EXPECT_TRUE(r.has_psram);
}

// The address is cut by position alone, so odd lines give odd texts. With the name at offset 2
// there are no three characters to drop and the whole line is kept, which parses as hexadecimal
// 0xa up to the blank. With an "x" before the name the cut moves one place and keeps a trailing
// blank, "20000200 ", which does not change the value.
TEST(MapScan, EdgeCasesOfOneBound) {
  struct row {
    const char* name;
    std::vector<std::string> map;
    std::string text;
    std::uint32_t value;
  } rows[] = {
      {"no bound names", {"20000000 T main"}, "", 0},
      {"name fewer than three characters in",
       {"a __ram_image2_text_start__"},
       "a __ram_image2_text_start__",
       0xa},
      {"name three characters in: an empty address",
       {"a  __ram_image2_text_start__"},
       "",
       0},
      {"line begins with the name",
       {"__ram_image2_text_start__ x"},
       "__ram_image2_text_start__ x",
       0},
      {"later line wins",
       {"20000000 T __ram_image2_text_start__",
        "20000100 T __ram_image2_text_start__"},
       "20000100",
       0x20000100},
      {"inside a longer symbol",
       {"20000200 T x__ram_image2_text_start__y"},
       "20000200 ",
       0x20000200},
      {"leftmost occurrence",
       {"20000300 T __ram_image2_text_start____ram_image2_text_start__"},
       "20000300",
       0x20000300},
      {"prefix and sign as strtol takes them",
       {"  -0x10 T __ram_image2_text_start__"},
       "  -0x10",
       0xfffffff0u},
      {"blanks where a value would be",
       {"         U __ram_image2_text_start__"},
       "        ",
       0},
      {"too large for 32 bits keeps the low bits",
       {"123456789 T __ram_image2_text_start__"},
       "123456789",
       0x23456789u},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scan_result s = scan(r.map);
    EXPECT_EQ(s.sram_start_text, r.text);
    EXPECT_EQ(s.sram_start, r.value);
  }
}

// Zero stands for "not found", so a bound whose address really is 00000000 makes its region
// absent, although its text is kept. A bound found alone keeps its value too; only the flag stays
// false.
TEST(MapScan, PresenceNeedsBothBoundsNonZero) {
  scan_result only_start = scan({"08000000 T __flash_text_start__"});
  EXPECT_FALSE(only_start.has_xip);
  EXPECT_EQ(only_start.xip_start, 0x08000000u);

  scan_result zero_start = scan(
      {"00000000 T __flash_text_start__", "08000010 T __flash_text_end__"});
  EXPECT_EQ(zero_start.xip_start_text, "00000000");
  EXPECT_FALSE(zero_start.has_xip);

  scan_result only_psram_end = scan({"a0000020 D __psram_image2_text_end__"});
  EXPECT_FALSE(only_psram_end.has_psram);
}

// The other region is whole in each map, so a flag taken from the wrong
// region or the wrong bound shows.
TEST(MapScan, RegionWithOneBoundMissingIsAbsent) {
  const std::string xip_start = "08000000 T __flash_text_start__";
  const std::string xip_end = "08000010 T __flash_text_end__";
  const std::string psram_start = "a0000000 T __psram_image2_text_start__";
  const std::string psram_end = "a0000020 D __psram_image2_text_end__";
  struct row {
    const char* name;
    std::vector<std::string> map;
    // Member pointers let one loop check either region: the region and flag under test, and the
    // flag of the region that must stay present.
    assembler::region_bound run_state::*region;
    bool run_state::*flag;
    bool run_state::*other_flag;
    // What the incomplete region must still hold: the bound that was found, with an empty text and
    // 0 for the missing one.
    assembler::region_bound kept;
  } rows[] = {
      {"xip without start",
       {xip_end, psram_start, psram_end},
       &run_state::xip,
       &run_state::has_xip,
       &run_state::has_psram,
       {"", "08000010", 0, 0x08000010u}},
      {"xip without end",
       {xip_start, psram_start, psram_end},
       &run_state::xip,
       &run_state::has_xip,
       &run_state::has_psram,
       {"08000000", "", 0x08000000u, 0}},
      {"psram without start",
       {xip_start, xip_end, psram_end},
       &run_state::psram,
       &run_state::has_psram,
       &run_state::has_xip,
       {"", "a0000020", 0, 0xa0000020u}},
      {"psram without end",
       {xip_start, xip_end, psram_start},
       &run_state::psram,
       &run_state::has_psram,
       &run_state::has_xip,
       {"a0000000", "", 0xa0000000u, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    recorded_run run;
    run.state.map_lines.assign(r.map.begin(), r.map.end());
    assembler::scan_map(run.state);
    EXPECT_FALSE(run.state.*r.flag);
    EXPECT_TRUE(run.state.*r.other_flag);
    const assembler::region_bound& got = run.state.*r.region;
    EXPECT_EQ(got.start_text, r.kept.start_text);
    EXPECT_EQ(got.end_text, r.kept.end_text);
    EXPECT_EQ(got.start, r.kept.start);
    EXPECT_EQ(got.end, r.kept.end);
  }
}

// Bounds are found by substring, and one name nearly contains the other. The two underscores
// directly before "ram" keep them apart, because in the psram name that place holds "ps".
TEST(MapScan, SramAndPsramNamesNeverMatchEachOther) {
  scan_result s = scan({"a0000000 T __psram_image2_text_start__",
                        "a0000020 D __psram_image2_text_end__"});
  EXPECT_EQ(s.sram_start, 0u);
  EXPECT_EQ(s.sram_end, 0u);
  EXPECT_EQ(s.psram_start, 0xa0000000u);
}

std::int32_t mode_of(const std::vector<std::string>& map) {
  recorded_run r;
  r.state.map_lines.assign(map.begin(), map.end());
  assembler::scan_map(r.state);
  return r.state.wake_mode;
}

// The scan goes line by line and, within a line, through its table of names, with each match
// replacing the one before. So DS_RTC_WAKEUP on a later line beats TL_UART_WAKEUP and gives 102.
// When both share a line the result is 201 in either order, because the TL entry comes later in
// the table. No match leaves 0.
TEST(MapScan, WakeMode) {
  struct row {
    const char* name;
    std::vector<std::string> map;
    std::int32_t mode;
  } rows[] = {
      {"none", {"20000000 T main"}, 0},
      {"exact DS pin", {"20000000 D DS_AON_WAKEPIN_WAKEUP_D16"}, 103},
      {"exact TL pin", {"20000000 D TL_AON_WAKEPIN_WAKEUP_D16"}, 203},
      {"inside a longer name", {"20000000 D g_TL_RTC_WAKEUP_cfg"}, 202},
      {"other letter case", {"20000000 D ds_rtc_wakeup"}, 0},
      {"later line wins", {"1 D TL_UART_WAKEUP", "2 D DS_RTC_WAKEUP"}, 102},
      {"later table entry wins on one line",
       {"1 D DS_RTC_WAKEUP TL_UART_WAKEUP"},
       201},
      {"table order, not line order",
       {"1 D TL_UART_WAKEUP DS_RTC_WAKEUP"},
       201},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(mode_of(r.map), r.mode);
  }
}

// The sram line is printed even when no bound was found, while xip and psram appear only when
// present. Addresses are shown as the map spells them, so "A0000000" keeps its capital letter
// instead of being formatted again from the number.
TEST(RangeReport, Labels) {
  recorded_run none;
  assembler::report_ranges(none.state);
  EXPECT_EQ(none.out.str(), "sram   ~ \n");

  recorded_run all;
  all.state.map_lines = {"08000000 T __flash_text_start__",
                         "08000010 T __flash_text_end__",
                         "20000000 T __ram_image2_text_start__",
                         "20000030 D __ram_image2_text_end__",
                         "A0000000 T __psram_image2_text_start__",
                         "a0000020 D __psram_image2_text_end__"};
  assembler::scan_map(all.state);
  assembler::report_ranges(all.state);
  EXPECT_EQ(all.out.str(),
            "sram  20000000 ~ 20000030\n"
            "xip 08000000 ~ 08000010\n"
            "psram A0000000 ~ a0000020\n");
}

// Fills the state directly instead of scanning a map. All three regions get bounds whatever the
// arguments are, so the two flags alone decide which commands are issued.
std::vector<std::string> image_commands(bool xip, bool psram) {
  recorded_run r;
  r.state.toolchain_prefix = "/opt/arm/";
  r.state.sram = {"", "", 0x20000000u, 0x20000030u};
  r.state.xip = {"", "", 0x08000000u, 0x08000010u};
  r.state.psram = {"", "", 0xa0000000u, 0xa0000020u};
  r.state.has_xip = xip;
  r.state.has_psram = psram;
  EXPECT_TRUE(assembler::assemble_application_image(r.state));
  return r.ran;
}

// Covers the four combinations of the optional regions. The prefix is set without quotes but
// expected as '/opt/arm/', since it has to reach the shell as one word.
TEST(ApplicationImage, CommandsForEachRegionSet) {
  for (bool xip : {false, true}) {
    for (bool psram : {false, true}) {
      SCOPED_TRACE(std::string(xip ? "xip " : "") + (psram ? "psram" : ""));
      EXPECT_EQ(
          image_commands(xip, psram),
          test_support::expected_image_commands("'/opt/arm/'", xip, psram));
    }
  }
}

// Missing bounds do not stop the commands: the picks run with 0 0, and it is finish_run that turns
// the run into a failure. An empty prefix leaves the bare tool name, without quotes.
TEST(ApplicationImage, MissingSramBoundsStillRunWithZeros) {
  recorded_run r;
  EXPECT_TRUE(assembler::assemble_application_image(r.state));
  // An ASSERT, because the checks below index into ran and must not run on a shorter vector.
  ASSERT_EQ(r.ran.size(), 5u);
  EXPECT_EQ(r.ran[0].substr(0, 21), "arm-none-eabi-objcopy");
  EXPECT_EQ(r.ran[1], "./tools/macos/pick 0 0 ram_2.r.bin ram_2.bin raw");
  EXPECT_EQ(r.ran[2], "./tools/macos/pick 0 0 ram_2.bin ram_2.p.bin");
}

// The wake mode alone selects the directory the images are copied from; 205 leads to D26_PA21.
TEST(CompanionImages, EightCommandsForTheSelectedSet) {
  recorded_run r;
  r.state.wake_mode = 205;
  EXPECT_TRUE(assembler::install_companion_images(r.state));
  EXPECT_EQ(r.ran, test_support::expected_companion_commands("D26_PA21"));
  EXPECT_EQ(r.ran[1],
            "cp bsp/image/PMU_bins/D26_PA21/km0_boot_all.bin bsp/image");
}

TEST(RunOutcome, FailuresAreCountedAndTheJoinOfAbsentRegionsIsNot) {
  recorded_run r;
  // Both bounds are non-zero, so that finish_run does not add its report on missing sram bounds to
  // the error text compared below.
  r.state.sram = {"", "", 1, 2};
  // objcopy fails, then the join fails as it must with no xip or psram piece.
  r.statuses = {1 << 8, 0, 0, 1 << 8, 0};
  // A failed command does not end the stage: it still returns true, and the failure shows only in
  // the count and in the result of finish_run.
  EXPECT_TRUE(assembler::assemble_application_image(r.state));
  EXPECT_EQ(r.state.failures.count, 1);
  EXPECT_EQ(assembler::finish_run(r.state), assembler::exit_failure);
  EXPECT_EQ(r.err.str(),
            "ERROR: 1 of 5 commands failed; the first ended with exit status "
            "1: arm-none-eabi-objcopy -j .ram_image2.entry -j .ram_image2.text "
            "-j .ram_image2.data -Obinary ./application.axf ./ram_2.r.bin\n");
}

// With both optional regions present the join has all its inputs, so its failure is a real one and
// is counted, unlike in the test before.
TEST(RunOutcome, JoinCountsWhenEveryRegionIsPresent) {
  recorded_run r;
  r.state.sram = {"", "", 1, 2};
  r.state.has_xip = r.state.has_psram = true;
  // A wait status carries the exit code in its second byte, so 1 << 8 means exit status 1. The
  // ninth command is the join, as first_line confirms.
  r.statuses = {0, 0, 0, 0, 0, 0, 0, 0, 1 << 8, 0};
  EXPECT_TRUE(assembler::assemble_application_image(r.state));
  EXPECT_EQ(r.state.failures.count, 1);
  EXPECT_EQ(
      r.state.failures.first_line,
      "cat xip_image2.p.bin ram_2.p.bin psram_2.p.bin > km4_image2_all.bin");
}

// A shell reports a command ended by signal n as exit status 128 + n, and SIGINT is 2, hence 130.
// Unlike an ordinary failure this makes the stage return false at once, so the second command is
// the last one, and finish_run passes 130 on.
TEST(RunOutcome, InterruptStopsTheRun) {
  recorded_run r;
  r.state.sram = {"", "", 1, 2};
  r.statuses = {0, 130 << 8};  // the shell saw SIGINT
  EXPECT_FALSE(assembler::assemble_application_image(r.state));
  EXPECT_EQ(r.ran.size(), 2u);
  EXPECT_EQ(assembler::finish_run(r.state), 128 + 2);
}

// No command is run here, so the failure comes from the bounds alone. One zero bound is enough,
// and the message names both whichever is missing.
TEST(RunOutcome, MissingSramBoundsFailTheRun) {
  recorded_run r;
  r.state.sram = {"", "", 0x20000000u, 0};
  EXPECT_EQ(assembler::finish_run(r.state), assembler::exit_failure);
  EXPECT_EQ(r.err.str(),
            "ERROR: the sram bounds __ram_image2_text_start__ and "
            "__ram_image2_text_end__ were not found in application.map\n");
}

}  // namespace
