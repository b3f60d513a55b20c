// The Windows parts that a run under wine can show on their own: the words
// a started program gets, file identity and the upload tool's check.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "lines/program.h"
#include "lines/utf8.h"
#include "runner/files.h"

namespace {

std::string here() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return lines::narrow(path.substr(0, path.find_last_of(L"\\/")));
}

// A fresh directory, removed with what is in it.
struct scratch {
  std::string path;
  scratch() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[MAX_PATH];
    GetTempFileNameW(temp, L"fit", 0, name);
    DeleteFileW(name);
    CreateDirectoryW(name, nullptr);
    path = lines::narrow(name);
  }
  ~scratch() {
    const std::wstring pattern = lines::widen(path + "\\*");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring file = lines::widen(path + "\\") + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(file.c_str());
        else
          DeleteFileW(file.c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(lines::widen(path).c_str());
  }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string at = path + "\\" + name;
    std::ofstream(lines::widen(at).c_str(), std::ios::binary) << content;
    return at;
  }
};

// The arguments a program started with `words` receives.
std::vector<std::string> words_received(const std::vector<std::string>& words) {
  lines::program_group group([] { return 0; });
  lines::pipe_ends pipe;
  std::string error;
  EXPECT_TRUE(lines::make_pipe(pipe, error)) << error;
  const lines::start_result started =
      group.start(here() + "\\" PRINT_ARGS_PATH, words, {nullptr, &pipe.write});
  EXPECT_TRUE(started.started) << started.error;
  pipe.write.reset();
  std::string out;
  EXPECT_TRUE(group.read_all(pipe.read, out, error)) << error;
  const std::vector<int> statuses = group.wait();
  EXPECT_EQ(statuses, std::vector<int>{0});
  std::vector<std::string> got;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    got.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return got;
}

TEST(WindowsStart, EachWordArrivesAsOneArgument) {
  const std::vector<std::vector<std::string>> rows = {
      {"plain", "-p", "COM3"},
      {"C:\\dir\\file", "a\\\\b", "\\\\server\\share"},
      {"trailing\\", "blank and trailing\\", "\\"},
      {"say \"hi\"", "\\\"", "a\\\"b", "\"\""},
      {"", "between", ""},
      {"two  blanks", "\ttab", "it's"},
      {"\xC5\x81ukasz", "\xE6\xBC\xA2\xE5\xAD\x97"},  // Łukasz, 漢字
  };
  for (const std::vector<std::string>& words : rows) {
    std::vector<std::string> argv = {"print_args"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string trace;
    for (const std::string& w : words) trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(words_received(argv), words);
  }
}

TEST(WindowsStart, AMissingProgramIsNotFoundAndRunsNothing) {
  lines::program_group group([] { return 0; });
  const lines::start_result r =
      group.start(here() + "\\no_such_program.exe", {"x"}, {});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.not_found);
  EXPECT_TRUE(group.wait().empty());
}

TEST(WindowsStart, NothingStartsOnceAStopIsRecorded) {
  lines::program_group group([] { return 2; });
  const lines::start_result r =
      group.start(here() + "\\" PRINT_ARGS_PATH, {"print_args"}, {});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.stopped);
}

// Windows' stat gives every file the inode 0: two files must still differ.
TEST(WindowsFiles, SameFileByVolumeAndIndex) {
  scratch dir;
  const std::string a = dir.file("a.axf", "one");
  const std::string b = dir.file("b.axf", "two");
  const std::string link = dir.path + "\\link.axf";
  ASSERT_TRUE(CreateHardLinkW(lines::widen(link).c_str(),
                              lines::widen(a).c_str(), nullptr));
  EXPECT_FALSE(runner::same_file(a, b));
  EXPECT_TRUE(runner::same_file(a, a));
  EXPECT_TRUE(runner::same_file(a, link));
  EXPECT_TRUE(runner::same_file(a, dir.path + "\\.\\a.axf"));
  EXPECT_FALSE(runner::same_file(a, dir.path + "\\missing.axf"));
  EXPECT_FALSE(runner::same_file(dir.path + "\\missing.axf",
                                 dir.path + "\\missing.axf"));
  const std::string odd = dir.file("\xC5\x81ukasz 'q'.axf", "three");
  EXPECT_TRUE(runner::same_file(odd, odd));
  EXPECT_FALSE(runner::same_file(odd, a));
}

TEST(WindowsFiles, TheUploadToolIsTheExeBesideItsName) {
  scratch dir;
  dir.file("tool.exe", "");
  dir.file("script", "");
  CreateDirectoryW(lines::widen(dir.path + "\\folder.exe").c_str(), nullptr);
  struct row {
    const char* name;
    int error;
  } rows[] = {
      {"tool", 0},
      {"script", ENOENT},  // no execute bit there: only the .exe counts
      {"folder", EISDIR},
      {"missing", ENOENT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(runner::program_file_error(dir.path + "\\" + r.name), r.error);
  }
  EXPECT_NE(runner::program_file_error(dir.path + "\\nodir\\tool"), 0);
}

TEST(WindowsFiles, ReadsInBinaryMode) {
  scratch dir;
  const std::string bytes(
      "ab\r\ncd\x1a"
      "ef\n",
      10);
  const std::string path = dir.file("list", bytes);
  const int fd = runner::open_for_reading(path);
  ASSERT_GE(fd, 0);
  char buffer[64];
  const long n = runner::read_some(fd, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)),
            bytes);
}

}  // namespace
