#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace standin {

std::optional<std::uint32_t> parse_u32(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

bool read_file(const std::string& path, std::size_t limit,
               std::vector<unsigned char>& data, std::string& error) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | binary_mode);
  if (fd < 0) {
    error = "cannot open " + path + ": " + reason();
    return false;
  }
  unsigned char buffer[65536];
  while (data.size() < limit) {
    // Windows' read takes an unsigned int.
    const auto want =
        static_cast<unsigned>(std::min(sizeof buffer, limit - data.size()));
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + reason();
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size,
               std::string& error) {
  while (size > 0) {
    const auto chunk = static_cast<unsigned>(
        std::min<std::size_t>(size, std::size_t{1} << 20));
    ssize_t put = ::write(fd, data, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = reason();
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& data,
                std::string& error) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | binary_mode, 0644);
  if (fd < 0) {
    error = "cannot create " + path + ": " + reason();
    return false;
  }
  std::string why;
  bool ok = write_all(fd, data.data(), data.size(), why);
  if (::close(fd) != 0 && ok) {
    why = reason();
    ok = false;
  }
  if (!ok) error = "cannot write " + path + ": " + why;
  return ok;
}

}  // namespace standin
