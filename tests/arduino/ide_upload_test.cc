// Uploads a sketch through the real Arduino IDE, headless under xvfb-run,
// to the sample platform laid out as a maintainer would, and checks the
// IDE's exit status, our lines among what it shows, when the countdown
// shows, and what the stand-in upload tool was given.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using test_support::file_exists;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_dir;
using test_support::write_file;

const std::string ide = ARDUINO_IDE_PATH;
const std::string xvfb_run = XVFB_RUN_PATH;
const std::string xauth = XAUTH_PATH;
const std::string arm_gcc = ARM_GCC_PATH;
// The IDE neither opens nor checks the port of a board without
// upload.use_1200bps_touch; the stand-in tool only logs it.
const std::string port = "/dev/ttyKM0";

const std::string prompt = "Please enter the upload mode (wait 5s)";
const std::string done = "    Upload Image done. ";

// Why the IDE cannot run here, or "" when it can.
std::string why_not_runnable() {
  for (const std::string& program : {ide, xvfb_run, xauth, arm_gcc})
    if (program.empty() || access(program.c_str(), X_OK) != 0)
      return "arduino, xvfb-run, xauth or arm-none-eabi-gcc is not installed";
  if (getuid() == 0) return "";
  // Debian's arduino script asks for the group in a dialog otherwise.
  if (const group* dialout = getgrnam("dialout")) {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(
        getgroups(static_cast<int>(groups.size()), groups.data())));
    groups.push_back(getgid());
    if (std::find(groups.begin(), groups.end(), dialout->gr_gid) !=
        groups.end())
      return "";
  }
  return "the user is neither root nor in the dialout group";
}

void run(const std::vector<std::string>& argv) {
  const auto r = run_process(argv, "/");
  ASSERT_EQ(r.exit_status, 0) << argv[0] << ": " << r.err;
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// One upload's directories: the platform in the sketchbook's hardware
// folder, laid out by make-package, our programs' directory given in
// platform.local.txt, the build path (made beforehand), and a home of its
// own for the IDE's preferences, so uploads can run side by side.
struct layout {
  temp_dir root;
  std::string home, sketchbook, package, sketch, build_path, programs, log;

  explicit layout(bool odd_names) {
    const std::string odd = odd_names ? " of Mary's" : "";
    home = root.path + "/home";  // no blanks: JAVA_TOOL_OPTIONS is split
    sketchbook = root.path + "/sketchbook" + odd;
    package = sketchbook + "/hardware/sample/km";
    sketch = sketchbook + "/blink/blink.ino";
    build_path = root.path + "/build" + odd;
    programs = root.path + "/programs";
    log = root.path + "/tool.log";
    run({"/bin/mkdir", "-p", home, sketchbook + "/hardware/sample",
         sketchbook + "/blink", build_path, programs});
    run({"/bin/cp", "-R", SAMPLE_DIR "/arduino", package});
    run({SAMPLE_DIR "/make-package", package, SAMPLE_TOOLS_BIN});
    run({"/bin/cp", SAMPLE_DIR "/blink/blink.ino", sketch});
    run({"/bin/ln", "-s", IMAGE_ASSEMBLER_PATH, UPLOAD_LAUNCHER_PATH,
         programs});
    const std::string cross_tools = arm_gcc.substr(0, arm_gcc.rfind('/') + 1);
    write_file(package + "/platform.local.txt",
               "compiler.path=" + cross_tools +
                   "\ntools.image_tools.path=" + programs + "/\n");
  }
};

struct shown_line {
  double at;  // seconds since the IDE started
  std::string text;
};

struct ide_result {
  int exit_status = -1;
  std::vector<shown_line> lines;  // standard output and error, as they came
  std::string text;               // the same, joined
};

// Runs the IDE with standard output and error on one pipe, and notes when
// each line arrives.
ide_result upload(const layout& l, bool verbose,
                  const std::vector<std::string>& env) {
  // xvfb-run -a takes the first display number without a lock file, so
  // uploads that start together would take the same one: each begins its
  // search elsewhere (-n before -a, which searches as it is read).
  const std::string display = std::to_string(100 + getpid() % 20000);
  std::vector<std::string> argv = {xvfb_run, "-n", display, "-a", ide};
  argv.insert(argv.end(),
              {"--upload", "--board", "sample:km:full", "--port", port});
  if (verbose) argv.push_back("--verbose-upload");
  const std::vector<std::string> prefs = {
      "sketchbook.path=" + l.sketchbook, "build.path=" + l.build_path,
      // Anything it fetches goes to a closed port on this machine.
      "proxy.type=manual", "proxy.manual.type=HTTP",
      "proxy.manual.hostname=127.0.0.1", "proxy.manual.port=9",
      "update.check=false"};
  for (const std::string& pref : prefs)
    argv.insert(argv.end(), {"--pref", pref});
  argv.push_back(l.sketch);

  std::vector<std::string> added = env;
  added.insert(added.end(), {"JAVA_TOOL_OPTIONS=-Duser.home=" + l.home,
                             "STANDIN_UPLOAD_LOG=" + l.log});
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const int pid = test_support::start_with_streams(argv, l.root.path, fds[1],
                                                   fds[1], added);
  close(fds[1]);
  ide_result result;
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::chrono::duration<double> at =
        std::chrono::steady_clock::now() - start;
    result.text.append(buffer, static_cast<std::size_t>(n));
    partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      result.lines.push_back({at.count(), partial.substr(0, end)});
      partial.erase(0, end + 1);
    }
  }
  if (!partial.empty()) result.lines.push_back({-1, partial});  // at the end
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

// The first line from `from` on that is `text`, or lines.size().
std::size_t find_line(const ide_result& r, const std::string& text,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < r.lines.size(); ++i)
    if (r.lines[i].text == text) return i;
  return r.lines.size();
}

bool shows(const ide_result& r, const std::string& text) {
  return find_line(r, text) < r.lines.size();
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The IDE shows the tool's standard output and error as they come, so a
// line of the one may follow an unfinished line of the other.
bool shows_at_end_of_line(const ide_result& r, const std::string& text) {
  return std::any_of(r.lines.begin(), r.lines.end(), [&](const shown_line& l) {
    return ends_with(l.text, text);
  });
}

// The prompt, then the countdown one line a second, arriving as the
// launcher writes them; then the dots with the echoed tool line and the
// tool's own lines among them, and the done line.
void expect_live_upload(const ide_result& r) {
  std::vector<std::size_t> at = {find_line(r, prompt)};
  for (const char* count : {"    05", "    04", "    03", "    02", "    01"})
    at.push_back(find_line(r, count, at.back() + 1));
  ASSERT_LT(at.back(), r.lines.size())
      << "no prompt and countdown in order in:\n"
      << r.text;
  for (std::size_t i = 1; i < at.size(); ++i) {
    const double gap = r.lines[at[i]].at - r.lines[at[i - 1]].at;
    EXPECT_NEAR(gap, 1.0, 0.3) << "before " << r.lines[at[i]].text;
  }

  std::string progress;
  std::size_t i = at.back() + 1;
  for (; i < r.lines.size(); ++i) {
    progress += r.lines[i].text + "\n";
    if (ends_with(r.lines[i].text, done)) break;
  }
  ASSERT_LT(i, r.lines.size()) << "no done line in:\n" << r.text;
  const std::string echo =
      "./tools/macos/image_tool/vexmor_image_tool --port " + port +
      " --speed 1500000\n";
  const std::size_t e = progress.find(echo);
  ASSERT_NE(e, std::string::npos) << progress;
  progress.erase(e, echo.size());
  progress =
      std::regex_replace(progress, std::regex("vexmor_image_tool: .*\n"), "");
  EXPECT_TRUE(std::regex_match(
      progress, std::regex("Uploading\\.{3,}    Upload Image done\\. \n")))
      << progress;
}

enum class fault { none, tool_fails, forbidden_symbol };

struct upload_case {
  bool verbose;    // --verbose-upload, which reads the other params key
  bool odd_names;  // blanks and a quote in the sketchbook and build paths
  fault what;
};

void check(const upload_case& c) {
  const std::string why = why_not_runnable();
  if (!why.empty()) GTEST_SKIP() << why;
  const layout l(c.odd_names);
  if (testing::Test::HasFatalFailure()) return;
  // The link drops what nothing refers to: the sketch calls it through a
  // pointer.
  if (c.what == fault::forbidden_symbol)
    write_file(l.sketch,
               "// Uses a symbol of the check list.\n"
               "extern \"C\" void malloc_debug_hook(void) {}\n"
               "void (*volatile debug_hook)(void) = malloc_debug_hook;\n"
               "void setup() { debug_hook(); }\n"
               "void loop() {}\n");
  std::vector<std::string> env;
  if (c.what == fault::tool_fails) env.push_back("STANDIN_UPLOAD_EXIT=3");
  const ide_result r = upload(l, c.verbose, env);

  switch (c.what) {
    case fault::none:
      EXPECT_EQ(r.exit_status, 0) << r.text;
      expect_live_upload(r);
      // The port and the speed as words of their own, in the package.
      EXPECT_EQ(read_file(l.log),
                "--port\n" + port +
                    "\n--speed\n1500000\ncwd=" + real_path(l.package) + "\n");
      break;
    case fault::tool_fails:
      EXPECT_EQ(r.exit_status, 1) << r.text;
      // The status the variable asked for: it reached the tool through the
      // IDE.
      EXPECT_TRUE(
          shows_at_end_of_line(r, "ERROR: upload failed: exit status 3"))
          << r.text;
      EXPECT_TRUE(file_exists(l.log));
      break;
    case fault::forbidden_symbol:
      EXPECT_EQ(r.exit_status, 1) << r.text;
      EXPECT_TRUE(shows(r,
                        "ERROR:   The debug heap hook must not ship; build "
                        "without DEBUG_HEAP."))
          << r.text;
      EXPECT_FALSE(shows(r, prompt)) << r.text;
      EXPECT_FALSE(file_exists(l.log)) << "the tool ran";
      break;
  }
}

// One ctest test each, so they run side by side.
TEST(arduino_ide_upload, succeeds) { check({false, false, fault::none}); }
TEST(arduino_ide_upload, succeeds_verbose) {
  check({true, false, fault::none});
}
TEST(arduino_ide_upload, tool_fails) {
  check({false, false, fault::tool_fails});
}
TEST(arduino_ide_upload, forbidden_symbol) {
  check({true, false, fault::forbidden_symbol});
}
TEST(arduino_ide_upload, blanks_and_quote) { check({true, true, fault::none}); }

}  // namespace
