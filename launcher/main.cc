#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/help.h"
#include "launcher/launcher.h"
#include "runner/command.h"
#include "runner/shell_quote.h"
#include "runner/subprocess.h"

namespace {

int run(int argc, char** argv) {
  runner::prepare_child_signals();
  if (launcher::answer_request(argc, argv, std::cout))
    return launcher::exit_success;
  if (argc < 3) {
    std::cerr << "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT\n";
    return launcher::exit_usage;
  }
  // Read before the prompt, so a mistyped argument costs no countdown.
  const runner::upload_words words = runner::read_upload_words(
      argv[2], std::vector<std::string_view>(argv + 3, argv + argc));
  if (!words.ok) {
    runner::report_error(launcher::program_name,
                         "the upload argument has an unclosed quote");
    return launcher::exit_usage;
  }
  // The tool's path is relative: without the package directory it would
  // name whatever lies below the caller's directory.
  if (!runner::enter_package_directory(launcher::program_name, argv[1]))
    return launcher::exit_failure;
  std::cout << "Please enter the upload mode (wait 5s)\n";
  runner::flush(std::cout);
  launcher::count_down(std::cout);

  // Never upload an image that a build is still writing.
  // Signals are not caught yet, so a stop while waiting simply ends it.
  if (runner::lock_package_directory(launcher::program_name, argv[1], true) < 0)
    return launcher::exit_failure;
  // From here a stop is the launcher's to handle: it reaches the tool, and
  // the launcher says so. Only the worker, while it waits for the tool,
  // takes these signals; what comes after is taken once the threads end.
  runner::catch_stop_signals();
  runner::block_forwarded_signals();
  launcher::upload_result upload;
  std::thread progress(launcher::image_tool_progress);
  std::thread worker(launcher::image_tool_thread, std::cref(words), &upload);
  progress.join();
  worker.join();
  runner::unblock_forwarded_signals();
  const runner::signal_record received = runner::received_signals();
  if (const int sig = received.signal()) {
    const char* when =
        received.stop != 0 && received.stop_while_running  ? " while running: "
        : upload.wait_status == runner::status_not_started ? " before running: "
                                                           : " after running: ";
    runner::report_error(launcher::program_name,
                         std::string(received.verb()) + " by signal " +
                             std::to_string(sig) + when + upload.command_line);
    return 128 + sig;
  }
  return launcher::finish_upload(upload.wait_status, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  return runner::finish_output(launcher::program_name, run(argc, argv));
}
