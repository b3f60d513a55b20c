#include "assembler/map_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using assembler::map_facts;
using assembler::region;

// What the scan makes of a map's lines.
map_facts scan(const std::vector<std::string>& map) {
  return assembler::scan_map(
      std::vector<std::string_view>(map.begin(), map.end()));
}

TEST(MapScan, BoundsFromNmLines) {
  map_facts r = scan({
      "08000000 T __flash_text_start__",
      "08000010 T __flash_text_end__",
      "20000000 T __ram_image2_text_start__",
      "20000030 D __ram_image2_text_end__",
      "a0000000 T __psram_image2_text_start__",
      "a0000020 D __psram_image2_text_end__",
  });
  EXPECT_EQ(r.sram.start_text, "20000000");
  EXPECT_EQ(r.sram.end_text, "20000030");
  EXPECT_EQ(r.sram.start, 0x20000000u);
  EXPECT_EQ(r.sram.end, 0x20000030u);
  EXPECT_EQ(r.xip.start_text, "08000000");
  EXPECT_EQ(r.xip.start, 0x08000000u);
  EXPECT_EQ(r.xip.end, 0x08000010u);
  EXPECT_EQ(r.psram.start, 0xa0000000u);  // top bit set, kept unsigned
  EXPECT_EQ(r.psram.end, 0xa0000020u);
  EXPECT_TRUE(r.has(region::xip));
  EXPECT_TRUE(r.has(region::psram));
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
    map_facts s = scan(r.map);
    EXPECT_EQ(s.sram.start_text, r.text);
    EXPECT_EQ(s.sram.start, r.value);
  }
}

TEST(MapScan, PresenceNeedsBothBoundsNonZero) {
  map_facts only_start = scan({"08000000 T __flash_text_start__"});
  EXPECT_FALSE(only_start.has(region::xip));
  EXPECT_EQ(only_start.xip.start, 0x08000000u);

  map_facts zero_start = scan(
      {"00000000 T __flash_text_start__", "08000010 T __flash_text_end__"});
  EXPECT_EQ(zero_start.xip.start_text, "00000000");
  EXPECT_FALSE(zero_start.has(region::xip));

  map_facts only_psram_end = scan({"a0000020 D __psram_image2_text_end__"});
  EXPECT_FALSE(only_psram_end.has(region::psram));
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
    region absent;
    region other;
    assembler::region_bound kept;
  } rows[] = {
      {"xip without start",
       {xip_end, psram_start, psram_end},
       region::xip,
       region::psram,
       {"", "08000010", 0, 0x08000010u}},
      {"xip without end",
       {xip_start, psram_start, psram_end},
       region::xip,
       region::psram,
       {"08000000", "", 0x08000000u, 0}},
      {"psram without start",
       {xip_start, xip_end, psram_end},
       region::psram,
       region::xip,
       {"", "a0000020", 0, 0xa0000020u}},
      {"psram without end",
       {xip_start, xip_end, psram_start},
       region::psram,
       region::xip,
       {"a0000000", "", 0xa0000000u, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const map_facts map = scan(r.map);
    EXPECT_FALSE(map.has(r.absent));
    EXPECT_FALSE(map.in_image(r.absent));
    EXPECT_TRUE(map.has(r.other));
    const assembler::region_bound& got = map.bound(r.absent);
    EXPECT_EQ(got.start_text, r.kept.start_text);
    EXPECT_EQ(got.end_text, r.kept.end_text);
    EXPECT_EQ(got.start, r.kept.start);
    EXPECT_EQ(got.end, r.kept.end);
  }
}

TEST(MapScan, SramAndPsramNamesNeverMatchEachOther) {
  map_facts s = scan({"a0000000 T __psram_image2_text_start__",
                      "a0000020 D __psram_image2_text_end__"});
  EXPECT_EQ(s.sram.start, 0u);
  EXPECT_EQ(s.sram.end, 0u);
  EXPECT_EQ(s.psram.start, 0xa0000000u);
}

// The mode's code and the companion set it installs come from one row of
// the mode table.
TEST(MapScan, WakeModeAndItsCompanionSet) {
  struct row {
    const char* name;
    std::vector<std::string> map;
    std::int32_t mode;
    const char* set;
  } rows[] = {
      {"none", {"20000000 T main"}, 0, "NONE"},
      {"the timer mode", {"20000000 D DS_AON_TIMER_WAKEUP"}, 101, "NONE"},
      {"exact DS pin",
       {"20000000 D DS_AON_WAKEPIN_WAKEUP_D16"},
       103,
       "D16_PA25"},
      {"exact TL pin",
       {"20000000 D TL_AON_WAKEPIN_WAKEUP_D16"},
       203,
       "D16_PA25"},
      {"a TL pin shares the DS pin's set",
       {"20000000 D TL_AON_WAKEPIN_WAKEUP_D26"},
       205,
       "D26_PA21"},
      {"inside a longer name",
       {"20000000 D g_TL_RTC_WAKEUP_cfg"},
       202,
       "TL_RTC"},
      {"other letter case", {"20000000 D ds_rtc_wakeup"}, 0, "NONE"},
      {"later line wins",
       {"1 D TL_UART_WAKEUP", "2 D DS_RTC_WAKEUP"},
       102,
       "DS_RTC"},
      {"later table entry wins on one line",
       {"1 D DS_RTC_WAKEUP TL_UART_WAKEUP"},
       201,
       "TL_UART"},
      {"table order, not line order",
       {"1 D TL_UART_WAKEUP DS_RTC_WAKEUP"},
       201,
       "TL_UART"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const map_facts map = scan(r.map);
    EXPECT_EQ(map.wake_mode, r.mode);
    EXPECT_EQ(map.companion_set(), r.set);
  }
}

TEST(RangeReport, Labels) {
  std::ostringstream none;
  assembler::report_ranges(scan({}), none);
  EXPECT_EQ(none.str(), "sram   ~ \n");

  std::ostringstream all;
  assembler::report_ranges(
      scan({"08000000 T __flash_text_start__", "08000010 T __flash_text_end__",
            "20000000 T __ram_image2_text_start__",
            "20000030 D __ram_image2_text_end__",
            "A0000000 T __psram_image2_text_start__",
            "a0000020 D __psram_image2_text_end__"}),
      all);
  EXPECT_EQ(all.str(),
            "sram  20000000 ~ 20000030\n"
            "xip 08000000 ~ 08000010\n"
            "psram A0000000 ~ a0000020\n");
}

}  // namespace
