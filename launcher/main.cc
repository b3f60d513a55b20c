#include <iostream>
#include <string>
#include <thread>

#include "launcher/help.h"
#include "launcher/launcher.h"
#include "runner/command.h"

int main(int argc, char** argv) {
  if (launcher::answer_request(argc, argv, std::cout))
    return launcher::exit_success;
  if (argc < 3) {
    std::cerr << "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT\n";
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
  std::thread worker(launcher::image_tool_thread, std::string_view(argv[2]),
                     &wait_status);
  progress.join();
  worker.join();
  return launcher::finish_upload(wait_status, std::cerr);
}
