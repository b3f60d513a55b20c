// The check-list reader over any list, and the hit search of each entry in
// a fixed map and in a map made from the input itself.
//
// Input: the check list, then optionally '|' and the map text. Without a
// '|' the list is also searched as a map, so entries find their own lines.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assembler.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(separator);
  const std::string_view list = input.substr(0, split);
  const std::string_view map_text =
      split == std::string_view::npos ? input : input.substr(split + 1);
  const std::vector<std::string_view> input_map = lines_of(map_text);

  std::istringstream in{std::string(list)};
  assembler::check_entry entry;
  // Where the list text of the next entry must begin.
  std::size_t at = 0;
  while (assembler::read_check_entry(in, entry)) {
    FUZZ_CHECK(!entry.symbol.empty());
    for (char c : entry.symbol) FUZZ_CHECK(!is_c_space(c));
    FUZZ_CHECK(entry.message.find('\n') == std::string::npos);

    // The entry is the list's own text: white space, the symbol, then the
    // rest of its line (which starts with the white space that ended it).
    while (at < list.size() && is_c_space(list[at])) ++at;
    FUZZ_CHECK(list.substr(at, entry.symbol.size()) == entry.symbol);
    at += entry.symbol.size();
    FUZZ_CHECK(at == list.size() || is_c_space(list[at]));
    FUZZ_CHECK(list.substr(at, entry.message.size()) == entry.message);
    at += entry.message.size();
    FUZZ_CHECK(at == list.size() || list[at] == '\n');
    if (at < list.size()) ++at;

    check_search(fixed_map, entry.symbol);
    check_search(input_map, entry.symbol);
  }
  // Nothing but white space is left unread.
  for (; at < list.size(); ++at) FUZZ_CHECK(is_c_space(list[at]));
  return 0;
}
