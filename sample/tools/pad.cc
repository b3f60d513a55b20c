// Stand-in for the board package's `pad`: fills FILE with 0xFF up to the
// next multiple of N, as flash erase leaves it.
//
//   pad FILE N
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "pad: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: pad FILE N");
  const std::string path = argv[1];
  const auto unit = standin::parse_u32(argv[2]);
  if (!unit || *unit == 0)
    return fail("N is not a positive decimal 32-bit number: '" +
                std::string(argv[2]) + "'");

  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | standin::binary_mode);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return fail("cannot stat " + path + ": " + why);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(path + " is not a regular file");
  }

  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t missing = (*unit - size % *unit) % *unit;
  const std::vector<unsigned char> fill(
      static_cast<std::size_t>(std::min<std::uint64_t>(missing, 65536)), 0xFF);
  std::string why;
  while (missing > 0 && why.empty()) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(missing, fill.size()));
    if (!standin::write_all(fd, fill.data(), chunk, why)) break;
    missing -= chunk;
  }
  if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
  if (!why.empty()) return fail("cannot write " + path + ": " + why);
  return 0;
}
