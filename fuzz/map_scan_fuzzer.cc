// The map loading from a real file, then the scan: bounds, presence and
// the wake mode.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/map_scan.h"
#include "assembler/workspace.h"
#include "fuzz/fuzz_check.h"

namespace {

// One file per process, rewritten in place for every input: the loader
// takes a path. Writing through one descriptor without truncating to zero
// and closing keeps some file systems from flushing the file on each run.
std::string map_path;
int map_fd = -1;

void remove_map_file() { std::remove(map_path.c_str()); }

// Written out apart from the scan's own table.
struct bound_names {
  assembler::region region;
  const char* start;
  const char* end;
};

const bound_names bounds[] = {
    {assembler::region::sram, "__ram_image2_text_start__",
     "__ram_image2_text_end__"},
    {assembler::region::xip, "__flash_text_start__", "__flash_text_end__"},
    {assembler::region::psram, "__psram_image2_text_start__",
     "__psram_image2_text_end__"},
};

bool any_line_holds(const std::vector<std::string_view>& lines,
                    std::string_view text) {
  for (std::string_view line : lines)
    if (line.find(text) != std::string_view::npos) return true;
  return false;
}

// A bound's text was cut from the front of a line that holds its name.
void check_bound_text(const std::vector<std::string_view>& lines,
                      const std::string& text, std::string_view name) {
  if (text.empty()) return;
  bool found = false;
  for (std::string_view line : lines)
    if (line.substr(0, text.size()) == text &&
        line.find(name) != std::string_view::npos)
      found = true;
  FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  map_path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_map_scan-XXXXXX";
  map_fd = mkstemp(&map_path[0]);
  if (map_fd < 0) {
    std::perror("fuzz_map_scan: mkstemp");
    std::exit(1);
  }
  std::atexit(remove_map_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(pwrite(map_fd, data, size, 0) == static_cast<ssize_t>(size));
  FUZZ_CHECK(ftruncate(map_fd, static_cast<off_t>(size)) == 0);

  const assembler::loaded_map map = assembler::load_map_lines(map_path);
  FUZZ_CHECK(*map.text == input);

  // Joined again the lines give the text back, less a final end of line;
  // each is a view into the loaded text.
  std::string joined;
  const char* text_begin = map.text->data();
  const char* text_end = text_begin + map.text->size();
  for (std::size_t i = 0; i < map.lines.size(); ++i) {
    std::string_view line = map.lines[i];
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    FUZZ_CHECK(line.empty() || (line.data() >= text_begin &&
                                line.data() + line.size() <= text_end));
    if (i > 0) joined += '\n';
    joined += line;
  }
  std::string_view expected = input;
  if (!expected.empty() && expected.back() == '\n') expected.remove_suffix(1);
  FUZZ_CHECK(joined == expected);
  FUZZ_CHECK(map.lines.empty() == input.empty());

  const assembler::map_facts facts = assembler::scan_map(map.lines);
  const std::vector<std::string_view>& lines = map.lines;

  for (const bound_names& names : bounds) {
    const assembler::region_bound& bound = facts.bound(names.region);
    FUZZ_CHECK(facts.has(names.region) == (bound.start != 0 && bound.end != 0));
    FUZZ_CHECK(
        facts.in_image(names.region) ==
        (names.region == assembler::region::sram || facts.has(names.region)));
    check_bound_text(lines, bound.start_text, names.start);
    check_bound_text(lines, bound.end_text, names.end);
    // A value never comes from nowhere.
    if (bound.start != 0) FUZZ_CHECK(!bound.start_text.empty());
    if (bound.end != 0) FUZZ_CHECK(!bound.end_text.empty());
  }

  bool mode_named = false;
  bool mode_known = facts.wake_mode == 0;
  for (const assembler::wake_mode_name& mode : assembler::wake_modes) {
    if (any_line_holds(lines, mode.name)) mode_named = true;
    if (facts.wake_mode == mode.code) {
      mode_known = true;
      FUZZ_CHECK(any_line_holds(lines, mode.name));
      FUZZ_CHECK(facts.companion_set() == mode.companion_set);
    }
  }
  FUZZ_CHECK(mode_known);
  FUZZ_CHECK(mode_named == (facts.wake_mode != 0));
  if (facts.wake_mode == 0) FUZZ_CHECK(facts.companion_set() == "NONE");
  return 0;
}
