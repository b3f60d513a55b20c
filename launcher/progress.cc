#include "launcher/progress.h"

#include <cerrno>
#include <ctime>
#include <iostream>

#include "runner/output.h"

namespace launcher {

std::atomic<upload_state> current_upload{upload_state::running};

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

void image_tool_progress() {
  runner::write_text(std::cout, "Uploading.");
  upload_state state;
  for (;;) {
    msleep(500);
    state = current_upload.load();
    if (state != upload_state::running) break;
    runner::write_text(std::cout, ".");
  }
  runner::write_text(std::cout, state == upload_state::ended
                                    ? "    Upload Image done. \n"
                                    : "\n");
}

}  // namespace launcher
