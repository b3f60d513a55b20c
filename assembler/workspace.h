#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/run_state.h"

namespace assembler {

// What became of the package's application.axf before anything ran.
enum class old_firmware {
  removed,        // or it was not there
  given,          // the ELF path names it: it stays, and is not copied
  not_removable,  // after an error line
};

// Before anything runs: removes the package's application.axf, unless the
// ELF path names that very file (by device and inode), so that an older
// firmware never stands in for one that cannot be copied.
old_firmware remove_old_firmware(const std::string& elf_path);

// Copies the firmware in as ./application.axf, unless the ELF path names
// that very file; clears old outputs, lists the symbols with the binutils
// under `toolchain_prefix` into application.map and writes the
// disassembly. False when the run must stop.
bool prepare_workspace(run_state& state, const std::string& elf_path,
                       bool elf_is_package_copy,
                       const std::string& toolchain_prefix);

// A text file read whole, and its lines, without their ends of line, as
// views into it; the text stays where it is when the whole is moved.
struct loaded_map {
  std::unique_ptr<const std::string> text;
  std::vector<std::string_view> lines;
};

// A missing or unreadable file gives no lines.
loaded_map load_map_lines(const std::string& path);

}  // namespace assembler
