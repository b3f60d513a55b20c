#include "runner/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace runner {

namespace {

// `fd` itself when it is above the standard streams, else a close-on-exec
// copy there.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

int pipe_above_standard_streams(int fds[2]) {
  int made[2];
  if (pipe(made) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    fcntl(made[i], F_SETFD, FD_CLOEXEC);
    made[i] = above_standard_streams(made[i]);
  }
  if (made[0] < 0 || made[1] < 0) {
    const int error = errno;
    for (int fd : made)
      if (fd >= 0) close(fd);
    errno = error;
    return -1;
  }
  fds[0] = made[0];
  fds[1] = made[1];
  return 0;
}

}  // namespace runner
