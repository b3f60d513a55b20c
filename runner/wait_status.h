#pragma once

// Wait statuses as waitpid gives them, and the signal numbers they and the
// stop record use. Windows has neither: there the line runner puts a
// child's exit code in the same form, and the console's events are
// recorded as the POSIX signals they stand for.

#ifdef _WIN32

#include <csignal>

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

#define WIFEXITED(status) (((status)&0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WIFSIGNALED(status) (((status)&0x7f) != 0)
#define WTERMSIG(status) ((status)&0x7f)

#else

#include <sys/wait.h>

#include <csignal>

#endif
