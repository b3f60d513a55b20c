#pragma once

namespace launcher {

// Exit statuses of upload_launcher; 128 + signal when SIGINT or SIGQUIT
// interrupted it or ended the upload tool, or SIGTERM or SIGHUP stopped it.
enum exit_status : int {
  exit_success = 0,
  exit_failure = 1,  // the upload failed, or it could not be started
  exit_usage = 2,    // fewer than two arguments, or an unclosed quote
};

}  // namespace launcher
