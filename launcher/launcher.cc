#include "launcher/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include "runner/shell_quote.h"

namespace launcher {

std::atomic<std::int32_t> check_image_upload{0};

namespace {

// ostream::write leaves the stream's width alone, so the two threads that
// share std::cout touch no common stream state.
void put(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  runner::flush(out);
}

}  // namespace

std::int32_t msleep(std::int64_t milliseconds) {
  if (milliseconds < 0) {
    errno = EINVAL;
    return -1;
  }
  timespec interval{};
  interval.tv_sec = static_cast<time_t>(milliseconds / 1000);
  interval.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  int result;
  // The same record takes the remaining time, so a resumed sleep ends when
  // the first one would have.
  while ((result = nanosleep(&interval, &interval)) != 0 && errno == EINTR) {
  }
  return result;
}

void count_down(std::ostream& out) {
  for (std::int32_t counter = 5; counter > 0; --counter) {
    sleep(1);
    put(out, "    0" + std::to_string(counter) + "\n");
  }
}

int run_upload(const runner::upload_words& upload, std::ostream& echo,
               const runner::shell_function& shell, std::string* command_line) {
  runner::command_runner worker;
  worker.echo = &echo;
  worker.shell = shell;
  // Quoted word by word: the tool gets the same words, and nothing in the
  // arguments can start a command, expand or redirect.
  const std::string argument = runner::quote_upload_words(upload);
  const int status = runner::run_composed(
      worker, runner::literal{upload_tool_path}, runner::literal{argument});
  if (command_line != nullptr) *command_line = worker.command_line;
  return status;
}

void image_tool_thread(const runner::upload_words& upload,
                       upload_result* result) {
  result->wait_status = run_upload(upload, std::cout, runner::system_shell,
                                   &result->command_line);
  check_image_upload.store(100);
}

void image_tool_progress() {
  put(std::cout, "Uploading.");
  for (;;) {
    msleep(500);
    if (check_image_upload.load() != 0) break;
    put(std::cout, ".");
  }
  put(std::cout, "    Upload Image done. \n");
}

int finish_upload(int wait_status, std::ostream& err) {
  const runner::command_outcome outcome =
      runner::decode_wait_status(wait_status);
  if (outcome.succeeded) return exit_success;
  put(err, "ERROR: upload failed: " + runner::describe_outcome(outcome) + "\n");
  return outcome.interrupt_signal != 0 ? 128 + outcome.interrupt_signal
                                       : exit_failure;
}

}  // namespace launcher
