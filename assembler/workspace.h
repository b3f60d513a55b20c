#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembler/run_state.h"

namespace assembler {

// Whether the ELF path names the package's own application.axf (the same
// file, by device and inode), in the package directory.
bool names_package_copy(const std::string& elf_path);

// Before anything runs: removes the package's application.axf, unless the
// ELF path names it, so that an older firmware never stands in for one
// that cannot be copied. A missing file is fine; false after an error line
// when it cannot be removed.
bool remove_old_firmware(run_state& state);

// Copies the firmware in, clears old outputs, lists the symbols into
// application.map, loads it and writes the disassembly. False when the run
// must stop.
bool prepare_workspace(run_state& state);

// The first command: copies the firmware in as ./application.axf, unless the
// ELF path names that very file. False when the run must stop.
bool copy_firmware(run_state& state);

// Reads a text file whole into `text` and gives its lines, without their
// ends of line, as views into it. A missing or unreadable file gives none.
void load_map_lines(const std::string& path, std::string& text,
                    std::vector<std::string_view>& lines);

}  // namespace assembler
