// Test-only stand-in for arm-none-eabi-nm.exe, -objdump.exe and
// -objcopy.exe under wine, where Debian has no Windows build of the ARM
// binutils. A Windows program there cannot wait for a Linux one (wine
// starts it detached) nor read its output through a pipe, so this one has
// /bin/sh run the Debian tool of its own name with its arguments, in its
// directory, leaving the output and the status in files; it waits for the
// status, then passes all three on. Never part of a release.
//
// Built with ARM_TOOL_MAP_PATHS it stands in for the compiler, ar, nm,
// objcopy, objdump and ctags under the build system's Windows build, which
// names every file by its Windows path: a Z: path (alone, or after -I, -T
// or -o, with \ and / mixed) becomes the Unix one, and nul /dev/null.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef ARM_TOOL_DIR
#error "ARM_TOOL_DIR names the directory of the Debian tools"
#endif

namespace {

std::string narrow(const wchar_t* text) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// The Unix path of a Windows one, from wine itself.
std::string unix_path(const std::wstring& path) {
  using convert = char*(CDECL*)(LPCWSTR);
  static const auto to_unix =
      reinterpret_cast<convert>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return "";
  char* name = to_unix(path.c_str());
  if (name == nullptr) return "";
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_all(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

#ifdef ARM_TOOL_MAP_PATHS
bool is_windows_path(const std::string& word) {
  return word.size() >= 3 &&
         ((word[0] >= 'A' && word[0] <= 'Z') ||
          (word[0] >= 'a' && word[0] <= 'z')) &&
         word[1] == ':' && (word[2] == '\\' || word[2] == '/');
}

// Wine's Z: drive is the Unix root; another drive asks wine.
std::string unix_of(const std::string& path) {
  if (path[0] != 'Z' && path[0] != 'z') return unix_path(widen(path));
  std::string out = path.substr(2);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string mapped(const std::string& word) {
  if (_stricmp(word.c_str(), "nul") == 0) return "/dev/null";
  if (is_windows_path(word)) return unix_of(word);
  for (const char* flag : {"-I", "-T", "-o"}) {
    const std::string rest = word.substr(std::min<std::size_t>(2, word.size()));
    if (word.rfind(flag, 0) == 0 && is_windows_path(rest))
      return flag + unix_of(rest);
  }
  return word;
}
#else
std::string mapped(const std::string& word) { return word; }
#endif

int fail(const std::string& message) {
  std::fprintf(stderr, "arm tool stand-in: %s\n", message.c_str());
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Its own name without the directory and ".exe" is the tool's.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = self;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (name.size() > 4) name.resize(name.size() - 4);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A directory named by this process, made at once: a name taken from
  // GetTempFileNameW and made a directory after, another stand-in that
  // starts at the same moment may take too.
  std::wstring work;
  for (int n = 0; work.empty(); ++n) {
    const std::wstring dir = std::wstring(temp) + L"arm" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(n);
    if (CreateDirectoryW(dir.c_str(), nullptr))
      work = dir;
    else if (GetLastError() != ERROR_ALREADY_EXISTS || n == 99)
      return fail("cannot make a directory");
  }
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::string unix_work = unix_path(work);
  const std::string unix_cwd = unix_path(cwd);
  if (unix_work.empty() || unix_cwd.empty())
    return fail("not under wine: wine_get_unix_file_name is missing");

  std::string command =
      sh_quoted(std::string(ARM_TOOL_DIR) + "/" + narrow(name.c_str()));
  for (int i = 1; i < argc; ++i)
    command += " " + sh_quoted(mapped(narrow(argv[i])));
  const std::string script =
      "cd " + sh_quoted(unix_cwd) + " || exit 1\n" + command + " >" +
      sh_quoted(unix_work + "/out") + " 2>" + sh_quoted(unix_work + "/err") +
      "\necho $? >" + sh_quoted(unix_work + "/status.new") + "\nmv " +
      sh_quoted(unix_work + "/status.new") + " " +
      sh_quoted(unix_work + "/status") + "\n";
  {
    std::ofstream out((work + L"\\run.sh").c_str(), std::ios::binary);
    out << script;
  }
  std::wstring line = L"/bin/sh " + widen(unix_work + "/run.sh");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &info))
    return fail("cannot start /bin/sh");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  const std::wstring status_file = work + L"\\status";
  for (int waited = 0; !exists(status_file); waited += 2) {
    if (waited > 120000) return fail("the tool never ended");
    Sleep(2);
  }
  const std::string out = read_all(work + L"\\out");
  const std::string err = read_all(work + L"\\err");
  const int status = std::atoi(read_all(status_file).c_str());
  for (const wchar_t* file : {L"\\out", L"\\err", L"\\status", L"\\run.sh"})
    DeleteFileW((work + file).c_str());
  RemoveDirectoryW(work.c_str());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
