// Small helpers shared by the stand-in package tools.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Or'ed into every open: Windows would read and write in text mode.
#ifdef O_BINARY
inline constexpr int binary_mode = O_BINARY;
#else
inline constexpr int binary_mode = 0;
#endif

// Plain decimal digits only: no sign, no spaces, no base prefix, at most
// 2^32-1. Board package scripts pass addresses this way.
std::optional<std::uint32_t> parse_u32(const std::string& text);

// On failure these return false and put the reason in `error`.
bool read_file(const std::string& path, std::size_t limit,
               std::vector<unsigned char>& data, std::string& error);
bool write_file(const std::string& path, const std::vector<unsigned char>& data,
                std::string& error);
bool write_all(int fd, const unsigned char* data, std::size_t size,
               std::string& error);

}  // namespace standin
