#pragma once

namespace runner {

// A pipe whose ends are close-on-exec and above the standard streams: an
// end at 0 or 1 would be a stream the caller left closed turned into the
// pipe, and it would go at a child's exec where duplicating a descriptor
// onto itself keeps its flag. 0, or -1 with errno set.
int pipe_above_standard_streams(int fds[2]);

}  // namespace runner
