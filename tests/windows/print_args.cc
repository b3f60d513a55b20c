// Test helper: writes each argument after the program's name, each followed
// by a NUL byte, so that a test sees exactly the words a program got.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 1; i < argc; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0,
                                          nullptr, nullptr);
    std::string word(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), bytes, nullptr,
                        nullptr);
    std::fwrite(word.data(), 1, word.size(), stdout);  // its NUL included
  }
  return 0;
}
