#include "launcher/run.h"

#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/progress.h"
#include "launcher/upload.h"
#include "launcher/upload_words.h"
#include "runner/diagnostics.h"
#include "runner/help.h"
#include "runner/output.h"
#include "runner/package.h"
#include "runner/signals.h"
#include "runner/subprocess.h"

namespace launcher {

namespace {

constexpr runner::usage_text usage = {
    "PACKAGE_DIR UPLOAD_ARGUMENT [ARGUMENT...]",
    "  PACKAGE_DIR      the package directory: the upload tool runs there\n"
    "  UPLOAD_ARGUMENT  the upload tool's options, as one argument of shell "
    "words\n"
    "  ARGUMENT         one more word for the upload tool, as it is\n",
    "  0      the upload tool succeeded\n"
    "  1      the upload failed, or it could not be started\n"
    "  2      wrong arguments\n"
    "  128+N  interrupted or stopped by signal N\n"};

int upload_with_progress(const upload_words& words) {
  // A stop that came before the upload ends it here, with nothing started;
  // one that comes later, in whichever thread, is the worker's to pass on.
  if (runner::stop_recorded()) return runner::status_stopped;
  int wait_status = runner::status_not_started;
  std::thread progress(image_tool_progress);
  std::thread worker(image_tool_thread, std::cref(words), &wait_status);
  progress.join();
  worker.join();
  if (runner::stop_recorded()) return runner::status_stopped;
  return finish_upload(wait_status);
}

// Writes the five countdown lines, each after a one-second wait. False when
// a stop or an interrupt ended the wait.
bool count_down(std::ostream& out) {
  for (int counter = 5; counter > 0; --counter) {
    if (!runner::pause_unless_stopped(1000)) return false;
    runner::write_line(out, "    0" + std::to_string(counter));
  }
  return true;
}

// The phases in order; a stop ends them with status_stopped.
int run_phases(int argc, const char* const* argv) {
  runner::set_program_name("upload_launcher");
  runner::prepare_child_signals();
  if (runner::answer_help_or_version(usage, argc, argv, std::cout))
    return exit_success;
  if (argc < 3) {
    runner::write_text(runner::diagnostics(), runner::usage_line(usage));
    return exit_usage;
  }
  // Read before the prompt, so a mistyped argument costs no countdown.
  const upload_words words = read_upload_words(
      argv[2], std::vector<std::string_view>(argv + 3, argv + argc));
  if (!words.ok) {
    runner::report_error("the upload argument has an unclosed quote");
    return exit_usage;
  }
  const std::string package_dir = argv[1];
  // The tool's path is relative: without the package directory it would
  // name whatever lies below the caller's directory.
  if (!runner::enter_package_directory(package_dir)) return exit_failure;
  // A board put in upload mode for nothing is a wasted try.
  if (!check_upload_tool(package_dir)) return exit_failure;

  runner::catch_stop_signals();
  runner::write_line(std::cout, "Please enter the upload mode (wait 5s)");
  if (!count_down(std::cout)) return runner::status_stopped;
  // Never upload an image that a build is still writing.
  if (const int status = runner::lock_package_directory(package_dir, true))
    return status;
  return upload_with_progress(words);
}

}  // namespace

int run(int argc, const char* const* argv) {
  return runner::end_status(run_phases(argc, argv));
}

}  // namespace launcher
