#pragma once

// Wait statuses as waitpid gives them, and the signal numbers they and the
// stop record use. Windows has neither: there a child's exit code is put in
// the same form, and the console's events are recorded as the POSIX
// signals they stand for.

#ifdef _WIN32

#include <csignal>
#include <cstdint>

#ifndef SIGHUP
#define SIGHUP 1  // the console was closed
#endif
#ifndef SIGQUIT
#define SIGQUIT 3  // Ctrl-Break
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGPIPE
#define SIGPIPE 13  // never sent there; a lost reader is a failed write
#endif

// Exit codes above 255 (a crash's NTSTATUS) do not fit the form; they are
// given as 255, which still fails, where dropping the high bits could give 0.
inline int wait_status_of_exit_code(std::uint32_t code) {
  return static_cast<int>((code > 255 ? 255 : code) << 8);
}

#define WIFEXITED(status) (((status)&0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WIFSIGNALED(status) (((status)&0x7f) != 0)
#define WTERMSIG(status) ((status)&0x7f)

#else

#include <sys/wait.h>

#include <csignal>

#endif
