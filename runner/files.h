#pragma once

#include <string>

namespace runner {

// Whether two paths name the same file: the same device and inode, or on
// Windows the same volume serial number and file index (its stat gives
// every file inode 0). False when either cannot be looked at.
bool same_file(const std::string& a, const std::string& b);

// Why the program at `path` cannot be started, as an errno value: ENOENT or
// ENOTDIR when there is none, EISDIR, or what the system says; 0 when it
// can. Windows has no execute bit, and its tools start `path` with ".exe"
// added: there the check is that this file exists and is no directory.
int program_file_error(const std::string& path);

// Opens a file for reading, in binary mode, not inherited by children; -1
// with errno set on failure. The path is UTF-8 on every system.
int open_for_reading(const std::string& path);
// read() on such a file.
long read_some(int fd, char* buffer, std::size_t size);

}  // namespace runner
