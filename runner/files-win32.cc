#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "lines/utf8.h"
#include "runner/files.h"

namespace runner {

namespace {

bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Directories open only with backup semantics; any file may be asked
  // about, open or not, by any program.
  const HANDLE file =
      CreateFileW(lines::widen(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

int program_file_error(const std::string& path) {
  const DWORD attributes =
      GetFileAttributesW(lines::widen(path + ".exe").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lines::errno_of_windows_error(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  return 0;
}

int open_for_reading(const std::string& path) {
  return _wopen(lines::widen(path).c_str(),
                _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long read_some(int fd, char* buffer, std::size_t size) {
  // One read takes at most an unsigned int there.
  const unsigned want =
      size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return ::_read(fd, buffer, want);
}

}  // namespace runner
