// The check-list reader over any list, and the hit search of each entry in
// a fixed map and in a map made from the input itself. The list is read in
// chunks of every size from one byte up, with the real line limit and with
// a small one, so over-long lines and buffer boundaries come up often.
//
// Input: the check list, then optionally '|' and the map text. Without a
// '|' the list is also searched as a map, so entries find their own lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/check_list_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr char separator = '|';

const std::vector<std::string_view> fixed_map = {
    "08000000 T __flash_text_start__",
    "08000010 T __flash_text_end__",
    "20000000 T __ram_image2_text_start__",
    "20000030 D __ram_image2_text_end__",
    "20000040 T malloc_debug_hook",
    "20000080 D DS_RTC_WAKEUP",
    "         U printf_float_unsafe",
    "",
    "a0000000 T __psram_image2_text_start__\r",
};

// White space as the C locale's >> skips it.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Lines as the map loader cuts them: no entry after a final end of line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void check_search(const std::vector<std::string_view>& lines,
                  const std::string& symbol) {
  long hit = assembler::find_symbol(lines, symbol);
  FUZZ_CHECK(hit >= -1 && hit < static_cast<long>(lines.size()));
  std::size_t first_miss_end =
      hit < 0 ? lines.size() : static_cast<std::size_t>(hit);
  for (std::size_t i = 0; i < first_miss_end; ++i)
    FUZZ_CHECK(lines[i].find(symbol) == std::string_view::npos);
  if (hit >= 0)
    FUZZ_CHECK(lines[static_cast<std::size_t>(hit)].find(symbol) !=
               std::string_view::npos);
}

using status = assembler::check_list_reader::status;

struct outcome {
  std::vector<assembler::check_entry> entries;
  status last = status::end;
  long line = 0;
  std::size_t given = 0;  // bytes the reader took from the list
};

outcome read_list(std::string_view list, std::size_t limit, std::size_t chunk) {
  outcome got;
  assembler::check_list_reader reader(
      [&](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, chunk, list.size() - got.given});
        list.copy(buffer, n, got.given);
        got.given += n;
        return static_cast<long>(n);
      },
      limit);
  assembler::check_entry entry;
  while ((got.last = reader.read_entry(entry)) == status::entry) {
    // Memory stays bounded: nothing held is longer than a line may be.
    FUZZ_CHECK(entry.symbol.size() + entry.message.size() <= limit);
    got.entries.push_back(entry);
  }
  FUZZ_CHECK(got.last == status::end || got.last == status::line_too_long);
  FUZZ_CHECK(reader.read_entry(entry) == got.last);
  got.line = reader.line_number();
  return got;
}

// The reader's outcome is the list's own text, cut at its first line that
// is longer than `limit`.
void check_outcome(std::string_view list, std::size_t limit, std::size_t chunk,
                   const outcome& got) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  const std::size_t body =
      list.substr(0, byte_order_mark.size()) == byte_order_mark
          ? byte_order_mark.size()
          : 0;
  // The first over-long line: its number and where it starts.
  long long_line = 0;
  std::size_t long_start = list.size();
  long line = 1;
  for (std::size_t start = body; start <= list.size(); ++line) {
    std::size_t end = std::min(list.find('\n', start), list.size());
    if (end - start > limit) {
      long_line = line;
      long_start = start;
      break;
    }
    start = end + 1;
  }

  // Where the list text of the next entry must begin, and its line.
  std::size_t at = body;
  line = 1;
  auto skip = [&](std::size_t to) {
    for (; at < to; ++at)
      if (list[at] == '\n') ++line;
  };
  for (const assembler::check_entry& entry : got.entries) {
    FUZZ_CHECK(!entry.symbol.empty());
    for (char c : entry.symbol) FUZZ_CHECK(!is_c_space(c));
    FUZZ_CHECK(entry.message.find('\n') == std::string::npos);

    // White space, the symbol, then the rest of its line (which starts
    // with the white space that ended it).
    std::size_t symbol_at = at;
    while (symbol_at < list.size() && is_c_space(list[symbol_at])) ++symbol_at;
    skip(symbol_at);
    FUZZ_CHECK(long_line == 0 || line < long_line);
    FUZZ_CHECK(list.substr(at, entry.symbol.size()) == entry.symbol);
    at += entry.symbol.size();
    FUZZ_CHECK(at == list.size() || is_c_space(list[at]));
    FUZZ_CHECK(list.substr(at, entry.message.size()) == entry.message);
    at += entry.message.size();
    FUZZ_CHECK(at == list.size() || list[at] == '\n');
    if (at < list.size()) skip(at + 1);
  }
  // Nothing but white space is left unread before the end or the long line.
  for (; at < long_start; ++at) FUZZ_CHECK(is_c_space(list[at]));
  if (long_line == 0) {
    FUZZ_CHECK(got.last == status::end);
    FUZZ_CHECK(got.given == list.size());
  } else {
    FUZZ_CHECK(got.last == status::line_too_long);
    FUZZ_CHECK(got.line == long_line);
    // It stops at the byte over the limit, with at most a buffer read ahead
    // (one byte a call gives just that, or the three a mark takes).
    const std::size_t stop = long_start + limit + 1;
    if (chunk == 1)
      FUZZ_CHECK(got.given ==
                 std::min(list.size(), std::max(stop, byte_order_mark.size())));
    else
      FUZZ_CHECK(got.given <= stop + 4096);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(separator);
  const std::string_view list = input.substr(0, split);
  const std::string_view map_text =
      split == std::string_view::npos ? input : input.substr(split + 1);
  const std::vector<std::string_view> input_map = lines_of(map_text);

  // A small limit from the input itself, so each length comes up.
  const std::size_t small_limit = 1 + size % 13;
  for (std::size_t limit :
       {assembler::check_list_reader::default_line_limit, small_limit}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, size + 1}) {
      const outcome got = read_list(list, limit, chunk);
      check_outcome(list, limit, chunk, got);
      if (limit == small_limit || chunk != 1) continue;
      for (const assembler::check_entry& entry : got.entries) {
        check_search(fixed_map, entry.symbol);
        check_search(input_map, entry.symbol);
      }
    }
  }
  return 0;
}
