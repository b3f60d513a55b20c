#pragma once

#include <atomic>
#include <cstdint>

namespace launcher {

// Where the worker's upload command is: all that the worker and the
// progress thread share, in one word, so it cannot be read half-changed.
enum class upload_state : int {
  running,        // not returned yet
  ended,          // a shell ran it
  never_started,  // it returned, and no shell ran it
};
extern std::atomic<upload_state> current_upload;

// Sleeps `milliseconds`, going back to sleep for the rest of the interval
// after a signal. 0 when the whole interval was slept; -1 with errno set
// otherwise (EINVAL for a negative count, without sleeping).
std::int32_t msleep(std::int64_t milliseconds);

// Progress thread body: "Uploading.", a dot per 500 ms period that still
// finds the upload going, then the done text, unless the upload never
// started.
void image_tool_progress();

}  // namespace launcher
