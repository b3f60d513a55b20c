#pragma once

#include <atomic>
#include <cstdint>

namespace launcher {

// False until the worker's upload command has returned, and whether a shell
// ran it: all that the worker and the progress thread share.
extern std::atomic<bool> upload_done;
extern std::atomic<bool> upload_ran;

// Sleeps `milliseconds`, going back to sleep for the rest of the interval
// after a signal. 0 when the whole interval was slept; -1 with errno set
// otherwise (EINVAL for a negative count, without sleeping).
std::int32_t msleep(std::int64_t milliseconds);

// Progress thread body: "Uploading.", a dot per 500 ms period that still
// finds the upload going, then the done text, unless the upload never
// started.
void image_tool_progress();

}  // namespace launcher
