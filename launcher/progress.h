#pragma once

#include <atomic>
#include <cstdint>

namespace launcher {

// False until the worker's upload command has returned. The only data the
// worker and the progress thread share.
extern std::atomic<bool> upload_done;

// Sleeps `milliseconds`, going back to sleep for the rest of the interval
// after a signal. 0 when the whole interval was slept; -1 with errno set
// otherwise (EINVAL for a negative count, without sleeping).
std::int32_t msleep(std::int64_t milliseconds);

// Progress thread body: "Uploading.", a dot per 500 ms period that still
// finds the upload going, then the done text.
void image_tool_progress();

}  // namespace launcher
