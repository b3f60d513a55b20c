#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test_support {

// Linked sample firmware, built once per option set and shared by the tests
// of a process.
const std::string& firmware(const std::string& options = "");

// A sample package in a temporary directory.
struct sample_package {
  temp_dir dir;
  std::string path;  // the package directory
  sample_package();
};

// Little-endian 32-bit number.
std::string le32(std::uint32_t value);

// Section bytes of the sample firmware.
extern const std::string sram_bytes;
extern const std::string xip_bytes;
extern const std::string psram_bytes;

// The km4 image that the stand-in pick and pad make of the present regions.
std::string expected_km4_image(bool xip, bool psram);

// What the platform's cat prints on standard error for a missing file.
std::string cat_missing_message(const std::string& name);

// The line with which a failed run takes both final images with it.
extern const std::string removed_images;

// "PROGRAM: error: interrupted by signal N WHERE" for SIGINT and SIGQUIT,
// "stopped" for the others; without an end of line.
std::string stop_line(const std::string& program, int sig,
                      const std::string& where);

// Puts a script in front of the package's pick that runs `before` (sh)
// first, then the real pick with the same arguments.
void wrap_pick(const std::string& package, const std::string& before);
// The same for another of the package's tools ("pad").
void wrap_tool(const std::string& package, const std::string& tool,
               const std::string& before);

// sh code that sets $p to the pid of the nearest ancestor process named
// `program`, or to nothing when there is none: the shell that runs a
// command does not always replace itself with it.
std::string find_ancestor(const std::string& program);

// The names ending in ".bin" in a directory, sorted.
std::vector<std::string> bin_files(const std::string& dir);

}  // namespace test_support

namespace test_support {

// Command lines the assembler runs for the sample firmware's addresses.
std::vector<std::string> expected_prepare_commands(
    const std::string& elf_quoted, const std::string& prefix_quoted);
// With `sram_found` false the sram bounds are missing and given as 0.
std::vector<std::string> expected_image_commands(
    const std::string& prefix_quoted, bool xip, bool psram,
    bool sram_found = true);
std::vector<std::string> expected_companion_commands(const std::string& set);
// The range report of the sample firmware's present regions.
std::string expected_ranges(bool xip, bool psram);
std::string lines(const std::vector<std::string>& list);

}  // namespace test_support
