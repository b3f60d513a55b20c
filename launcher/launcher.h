#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "runner/command.h"
#include "runner/shell_quote.h"

namespace launcher {

inline constexpr std::string_view program_name = "upload_launcher";

// Exit statuses of upload_launcher; 128 + signal when SIGINT or SIGQUIT
// ended the upload tool, or SIGTERM or SIGHUP stopped the launcher.
enum exit_status : int {
  exit_success = 0,
  exit_failure = 1,  // the upload failed, or the package directory is missing
  exit_usage = 2,    // fewer than two arguments, or an unclosed quote
};
inline constexpr std::string_view upload_tool_path =
    "./tools/macos/image_tool/vexmor_image_tool ";

// 0 until the worker's upload command has returned, then 100. The only data
// the worker and the progress thread share.
extern std::atomic<std::int32_t> check_image_upload;

// Sleeps `milliseconds`, going back to sleep for the rest of the interval
// after a signal. 0 when the whole interval was slept; -1 with errno set
// otherwise (EINVAL for a negative count, without sleeping).
std::int32_t msleep(std::int64_t milliseconds);

// Writes the five countdown lines, each after a one-second sleep.
void count_down(std::ostream& out);

// Composes the upload command of the words read from the arguments in a
// fresh command stream, echoes it and runs it once. Returns the shell's wait
// status; the line that ran goes to `*command_line` when given.
int run_upload(const runner::upload_words& upload, std::ostream& echo,
               const runner::shell_function& shell = runner::system_shell,
               std::string* command_line = nullptr);

// What the worker leaves for main to read after the join.
struct upload_result {
  int wait_status = runner::status_not_started;
  std::string command_line;
};

// Worker thread body: runs the upload, leaves its outcome in `*result`, then
// sets the flag.
void image_tool_thread(const runner::upload_words& upload,
                       upload_result* result);

// Progress thread body: "Uploading.", a dot per 500 ms period that still
// finds the flag at 0, then the done text.
void image_tool_progress();

// The launcher's exit status for the upload's wait status. A failed upload
// also gets an "ERROR: " line on `err`.
int finish_upload(int wait_status, std::ostream& err);

}  // namespace launcher
