#include "assembler/map_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/assembler/recorded_run.h"

namespace {

using assembler::run_state;
using assembler_test::recorded_run;

// What the scan makes of a map.
struct scan_result {
  std::string sram_start_text, sram_end_text;
  std::uint32_t sram_start, sram_end;
  std::string xip_start_text;
  std::uint32_t xip_start, xip_end;
  std::uint32_t psram_start, psram_end;
  bool has_xip, has_psram;
};

scan_result scan(const std::vector<std::string>& map) {
  recorded_run r;
  r.state.map_lines.assign(map.begin(), map.end());
  assembler::scan_map(r.state);
  const run_state& s = r.state;
  return {s.sram.start_text, s.sram.end_text, s.sram.start, s.sram.end,
          s.xip.start_text,  s.xip.start,     s.xip.end,    s.psram.start,
          s.psram.end,       s.has_xip,       s.has_psram};
}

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
    assembler::region_bound run_state::*region;
    bool run_state::*flag;
    bool run_state::*other_flag;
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

}  // namespace
