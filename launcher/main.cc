#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "runner/command.h"
#include "runner/shell_quote.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT\n";
    return launcher::exit_usage;
  }
  // Read before the prompt, so a mistyped argument costs no countdown.
  const runner::upload_words upload = runner::read_upload_words(
      argv[2], std::vector<std::string_view>(argv + 3, argv + argc));
  if (!upload.ok) {
    runner::report_error(launcher::program_name,
                         "the upload argument has an unclosed quote");
    return launcher::exit_usage;
  }
  // The tool's path is relative: without the package directory it would
  // name whatever lies below the caller's directory.
  if (!runner::enter_package_directory(launcher::program_name, argv[1]))
    return launcher::exit_failure;
  std::cout << "Please enter the upload mode (wait 5s)" << std::endl;
  launcher::count_down(std::cout);

  int wait_status = -1;
  std::thread progress(launcher::image_tool_progress);
  std::thread worker(launcher::image_tool_thread, std::cref(upload),
                     &wait_status);
  progress.join();
  worker.join();
  return launcher::finish_upload(wait_status, std::cerr);
}
