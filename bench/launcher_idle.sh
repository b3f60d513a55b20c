#!/bin/sh
# Checks that upload_launcher is idle while the upload tool runs. Over a
# 10-second upload its own CPU time (user + system, without the tool's) must
# stay under 20 ms, and it must end within one 500 ms progress period after
# the tool ends. Run by hand:
#
#   bench/launcher_idle.sh [BUILD_DIR]
#
# Without BUILD_DIR it makes a Release build in a temporary directory. The
# run takes about 16 seconds. Exit status 0 when both figures pass.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-idle.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

if [ $# -ge 1 ]; then
  build=$1
else
  build=$work/build
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target upload_launcher >/dev/null
launcher=$build/launcher/upload_launcher
[ -x "$launcher" ] || { echo "no launcher at $launcher" >&2; exit 1; }

# One small probe, in two roles. As the upload tool it sleeps 10 s and then
# notes its end time, its parent and its CPU time (with its children's, and
# with that of a shell that exec'd it, since exec keeps the process's
# account). As the runner it starts the launcher and, once it has ended,
# notes the end time and the CPU time of everything below it.
cat >"$work/probe.c" <<'PROBE'
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static long long cpu_us(int who) {
  struct rusage u;
  getrusage(who, &u);
  return (long long)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 +
         u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "tool") == 0) {
    struct timespec left = {10, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    long long end = now_us();
    FILE* f = fopen(argv[2], "w");
    if (!f) return 1;
    fprintf(f, "%lld %ld %lld\n", end, (long)getppid(),
            cpu_us(RUSAGE_SELF) + cpu_us(RUSAGE_CHILDREN));
    return fclose(f) == 0 ? 0 : 1;
  }
  if (argc >= 4 && strcmp(argv[1], "run") == 0) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(argv[3], argv + 3);
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    long long end = now_us();
    printf("%lld %ld %lld %d\n", end, (long)pid, cpu_us(RUSAGE_CHILDREN),
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
  }
  fprintf(stderr, "usage: probe tool FILE | probe run OUT PROGRAM ARG...\n");
  return 2;
}
PROBE
${CC:-cc} -O2 -o "$work/probe" "$work/probe.c"

package=$work/package
mkdir -p "$package/tools/macos/image_tool"
cp "$work/probe" "$package/tools/macos/image_tool/vexmor_image_tool"

echo "running the launcher against a 10 s upload (about 16 s)..."
set -- $("$work/probe" run "$work/output" "$launcher" "$package" "tool tool.txt")
run_end=$1 launcher_pid=$2 total_cpu=$3 launcher_status=$4
if [ "$launcher_status" -ne 0 ] || [ ! -s "$package/tool.txt" ]; then
  echo "the launcher's run failed (status $launcher_status):" >&2
  cat "$work/output" >&2
  exit 1
fi
set -- $(cat "$package/tool.txt")
tool_end=$1 tool_parent=$2 tool_cpu=$3

awk -v total="$total_cpu" -v tool="$tool_cpu" \
    -v tool_end="$tool_end" -v run_end="$run_end" \
    -v exec_shell="$([ "$tool_parent" = "$launcher_pid" ] && echo 1 || echo 0)" '
BEGIN {
  cpu = (total - tool) / 1000
  lag = (run_end - tool_end) / 1000
  cpu_ok = cpu < 20
  lag_ok = lag <= 500
  printf "launcher CPU time (user+system, tool excluded): %.1f ms (limit < 20 ms): %s\n",
         cpu, cpu_ok ? "PASS" : "FAIL"
  if (!exec_shell)
    print "  (the shell between launcher and tool did not exec it; its time is counted in)"
  printf "launcher end after the tool end: %.1f ms (limit <= 500 ms): %s\n",
         lag, lag_ok ? "PASS" : "FAIL"
  exit !(cpu_ok && lag_ok)
}'
