// Stand-in for the package's upload tool. It uploads nothing: it says what
// it was given, takes its time and succeeds or fails as the environment
// asks, so the launcher can be exercised without a board. C++, so that it
// builds for every host the programs do.
//
//   STANDIN_UPLOAD_LOG      file to receive the arguments, one a line,
//                           then "cwd=<physical current directory>"
//   STANDIN_UPLOAD_SECONDS  how long the upload takes (default 2, may be
//                           fractional, 0 for no wait)
//   STANDIN_UPLOAD_UNTIL    the upload ends when a line can be read from
//                           this FIFO, instead of after
//                           STANDIN_UPLOAD_SECONDS; on Windows, which has
//                           no FIFOs, when this file appears
//   STANDIN_UPLOAD_EXIT     exit status (default 0)
//   STANDIN_UPLOAD_QUIET    when set, the tool prints nothing on success
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char me[] = "vexmor_image_tool";
const char image[] = "km0_km4_image2.bin";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Each line at once, as the shell's printf would write it.
void put(FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

void say(const std::string& text) {
  if (env("STANDIN_UPLOAD_QUIET").empty()) put(stdout, text);
}

int fail(const std::string& message) {
  put(stderr, std::string(me) + ": " + message + "\n");
  return 1;
}

#ifdef _WIN32
std::string narrow(const wchar_t* text) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

std::string current_directory() {
  wchar_t buffer[32768];
  const DWORD size = GetCurrentDirectoryW(32768, buffer);
  return size > 0 && size < 32768 ? narrow(buffer) : "";
}

bool file_exists(const std::string& path) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool wait_until(const std::string& path) {
  while (!file_exists(path)) Sleep(20);
  return true;
}
#else
std::string current_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// True once a whole line has been read.
bool wait_until(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char c = 0;
  ssize_t got = 0;
  while ((got = read(fd, &c, 1)) == 1 && c != '\n') {
  }
  close(fd);
  return got == 1;
}
#endif

// As sleep(1) reads it: a number, maybe with a unit of s, m, h or d.
bool parse_seconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(seconds >= 0)) return false;
  const std::string unit = end;
  if (unit == "m")
    seconds *= 60;
  else if (unit == "h")
    seconds *= 3600;
  else if (unit == "d")
    seconds *= 86400;
  else if (!unit.empty() && unit != "s")
    return false;
  return true;
}

int upload(const std::vector<std::string>& args) {
  // "$*": the words joined by blanks.
  std::string options;
  for (std::size_t i = 0; i < args.size(); ++i)
    options += (i == 0 ? "" : " ") + args[i];
  const std::string cwd = current_directory();

  const std::string log = env("STANDIN_UPLOAD_LOG");
  if (!log.empty()) {
    std::string text;
    for (const std::string& arg : args) text += arg + "\n";
    text += "cwd=" + cwd + "\n";
    FILE* out = std::fopen(log.c_str(), "wb");
    const bool written =
        out != nullptr &&
        std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out == nullptr || std::fclose(out) != 0 || !written)
      return fail("cannot write " + log);
  }

  struct stat info {};
  if (stat(image, &info) == 0 && S_ISREG(info.st_mode))
    say(std::string(me) + ": uploading " + image + " (" +
        std::to_string(info.st_size) + " bytes) with options: " + options +
        "\n");
  else
    say(std::string(me) + ": uploading " + image + " (missing from " + cwd +
        ") with options: " + options + "\n");

  const std::string until = env("STANDIN_UPLOAD_UNTIL");
  if (!until.empty()) {
    if (!wait_until(until)) return fail("cannot read " + until);
  } else {
    const std::string text = env("STANDIN_UPLOAD_SECONDS").empty()
                                 ? "2"
                                 : env("STANDIN_UPLOAD_SECONDS");
    // Only zeros and dots: no wait at all.
    if (text.find_first_not_of("0.") != std::string::npos) {
      double seconds = 0;
      if (!parse_seconds(text, seconds))
        return fail("bad STANDIN_UPLOAD_SECONDS: " + text);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }

  const std::string status =
      env("STANDIN_UPLOAD_EXIT").empty() ? "0" : env("STANDIN_UPLOAD_EXIT");
  if (status.find_first_not_of("0123456789") != std::string::npos)
    return fail("bad STANDIN_UPLOAD_EXIT: " + status);
  const std::string significant =
      status.substr(std::min(status.find_first_not_of('0'), status.size()));
  if (!significant.empty()) {
    put(stderr, std::string(me) + ": upload failed\n");
    // As the shell's exit takes it: the low byte.
    return static_cast<int>(std::strtoull(status.c_str(), nullptr, 10) & 0xff);
  }
  say(std::string(me) + ": done\n");
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  return upload(args);
}
#else
int main(int argc, char** argv) {
  return upload(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
