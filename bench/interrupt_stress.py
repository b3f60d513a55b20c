#!/usr/bin/env python3
"""Sends signals at random moments of image_assembler and upload_launcher
runs whose stdin is not a terminal (/dev/null), and checks that every stop
holds.

usage: bench/interrupt_stress.py BUILD_DIR [--program assembler|launcher]
           [--job-control] [--runs N] [--jobs J] [--seed S]

  BUILD_DIR      a build holding assembler/image_assembler,
                 launcher/upload_launcher and sample/bin/pick and pad, e.g.
                 made with
                   cmake -S . -B BUILD_DIR -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                   cmake --build BUILD_DIR --target image_assembler upload_launcher pick pad
  --program P    the program to run (default assembler)
  --job-control  Ctrl-Z and fg instead of a stop: see below
  --runs N       signalled runs (default 1000)
  --jobs J       runs at once, each worker in a package of its own (default: cores)
  --seed S       seed of the random moments, to replay a run of this script

The ARM tools are taken from PATH. A few unsignalled runs first give the
typical duration of a run; each signal is then sent at a uniformly random
moment within it.

The assembler gets SIGINT and SIGQUIT in turn, to its pid alone. Standard
output is read in a thread as it comes, each read timestamped, so a line
counts as echoed after the signal only if its read completed after kill()
returned. A signal in the first milliseconds can come before the program
has installed its handlers and kill it; such runs show under "other status"
with nothing echoed, and do not fail. A run fails when it echoed a command
after the signal and still ended 0.

The launcher (its upload tool a script that notes its pid and sleeps 1 s)
gets SIGTERM, SIGINT, SIGHUP and SIGQUIT in turn, each to one thread picked
at random from /proc/PID/task at that moment (tgkill; Linux only), as a
system that gives a process's signal to one thread may do. A run fails when
its status is not 128+N, when the tool started though the message says the
stop came before the first command, when the tool is left running after the
launcher's end, when the done text is printed for a tool that never ran, or
when it ends more than 1 s after the signal. Runs that the signal reached
after their end, or before the handlers (nothing printed), do not fail.

With --job-control the program's process group gets SIGTSTP, then SIGCONT
0.1 s later, as Ctrl-Z and fg do; each program runs in a group of its own
for that. A run fails when it does not end 0, or takes more than the
typical duration plus 10 s (it is then killed).

The last line is "N passed, M failed"; the exit status is 1 when a run
failed, 2 when the set-up failed. 1,000 assembler runs take under a minute
on 2 cores; 1,000 launcher runs about 7 minutes with 15 at once.
"""
import argparse
import ctypes
import multiprocessing
import os
import random
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UPLOAD_TOOL = os.path.join("tools", "macos", "image_tool", "vexmor_image_tool")
TOOL_LINE = "./" + UPLOAD_TOOL + " -p COM3"
DONE_TEXT = "    Upload Image done. "
# How soon a stopped launcher must end, and how much longer than usual a run
# under Ctrl-Z and fg may take.
STOP_SECONDS = 1.0
JOB_CONTROL_SLACK = 10.0
CHECK_LIST = os.path.join(TOP, "sample", "symbol_check_list")
# A run that has not ended this long after its signal is stuck.
HANG_SECONDS = 30
# Lines on stdout that report rather than run something.
REPORT_PREFIXES = ("sram ", "xip ", "psram ")

# Set in each worker process by start_worker.
worker = {}


def is_command(line):
    return line != CHECK_LIST and not line.startswith(REPORT_PREFIXES)


def start_worker(program, path, elf, tools_bin, tmp):
    # A SIGQUIT that lands before the handlers are installed must not leave
    # a core file in the package.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    # A shell that starts this script in the background leaves SIGINT and
    # SIGQUIT ignored, and the programs would keep them so.
    for sig in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)
    package = tempfile.mkdtemp(prefix="package-", dir=tmp)
    subprocess.run([os.path.join(TOP, "sample", "make-package"), package,
                    tools_bin], check=True)
    if program == "launcher":
        tool = os.path.join(package, UPLOAD_TOOL)
        with open(tool, "w") as f:
            f.write('#!/bin/sh\necho $$ > "$BENCH_MARK.new"\n'
                    'mv "$BENCH_MARK.new" "$BENCH_MARK"\nsleep 1\n')
        os.chmod(tool, 0o755)
        worker["argv"] = [path, package, "-p COM3"]
    else:
        worker["argv"] = [path, package, elf, "", CHECK_LIST]
    worker["cwd"] = tmp
    worker["marks"] = package


def read_timed(fd, chunks):
    while True:
        data = os.read(fd, 65536)
        chunks.append((time.monotonic(), data))
        if not data:
            return


def timed_lines(chunks):
    """Each complete line with the time the read that completed it ended."""
    lines, pending = [], b""
    for t, data in chunks:
        pending += data
        *done, pending = pending.split(b"\n")
        lines.extend((t, l.decode(errors="replace")) for l in done)
    if pending:
        lines.append((chunks[-1][0], pending.decode(errors="replace")))
    return lines


def tgkill(pid, tid, sig):
    libc = ctypes.CDLL(None, use_errno=True)
    # The system call's number: x86-64's, or the generic table's (arm64).
    number = {"x86_64": 234, "aarch64": 131}.get(os.uname().machine)
    if number is None:
        raise OSError("no tgkill number known for this machine")
    if libc.syscall(number, pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def send_to_a_thread(pid, sig, pick):
    """tgkill to the thread at PICK (0 to 1) of those listed now; its index
    and the count, or None when the process has none left."""
    try:
        threads = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
        at = min(int(pick * len(threads)), len(threads) - 1)
        tgkill(pid, threads[at], sig)
    except (OSError, ValueError):
        return None
    return "%d of %d" % (at, len(threads))


def one_run(task):
    """Runs the program once; signals it DELAY s after the start if SIG.

    KIND is "pid" (the assembler's signal), "thread" (the launcher's) or
    "group" (SIGTSTP, then SIGCONT 0.1 s later)."""
    index, kind, sig, delay, limit, pick = task
    chunks, err = [], []
    mark = os.path.join(worker["marks"], "started-%d" % index)
    env = dict(os.environ, BENCH_MARK=mark)
    start = time.monotonic()
    child = subprocess.Popen(worker["argv"], cwd=worker["cwd"], bufsize=0,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env,
                             process_group=0 if kind == "group" else None)
    readers = [threading.Thread(target=read_timed,
                                args=(child.stdout.fileno(), chunks)),
               threading.Thread(target=lambda: err.append(child.stderr.read()))]
    for r in readers:
        r.daemon = True
        r.start()
    sent = None
    thread = None
    if sig is not None:
        pause = start + delay - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        # Not yet waited for, so the pid is still this child's even if it
        # has ended.
        if kind == "thread":
            thread = send_to_a_thread(child.pid, sig, pick)
            if thread is not None:
                sent = time.monotonic()
        elif kind == "group":
            os.killpg(child.pid, signal.SIGTSTP)
            sent = time.monotonic()
            time.sleep(0.1)
            os.killpg(child.pid, signal.SIGCONT)
        else:
            os.kill(child.pid, sig)
            sent = time.monotonic()
    hung = False
    try:
        status = child.wait(timeout=limit - (time.monotonic() - start)
                            if kind == "group" else HANG_SECONDS)
    except subprocess.TimeoutExpired:
        hung = True
        if kind == "group":
            os.killpg(child.pid, signal.SIGKILL)
        else:
            child.kill()
        status = child.wait()
    end = time.monotonic()
    tool_pid = None
    try:
        with open(mark) as f:
            tool_pid = int(f.read())
        os.unlink(mark)
    except (OSError, ValueError):
        pass
    tool_left = False
    if tool_pid is not None:
        try:
            os.kill(tool_pid, 0)
            tool_left = True
            os.kill(tool_pid, signal.SIGKILL)
        except OSError:
            pass
    for r in readers:
        r.join(timeout=5)
    lines = timed_lines(list(chunks))
    eof = chunks[-1][0] if chunks and chunks[-1][1] == b"" else None
    after = [l for t, l in lines if sent is not None and t > sent]
    out = b"".join(data for _, data in chunks).decode(errors="replace")
    return {
        "index": index,
        "kind": kind,
        "sig": sig,
        "thread": thread,
        "tool_ran": tool_pid is not None,
        "tool_left": tool_left,
        "done_text": DONE_TEXT in out,
        "printed": bool(out),
        "after_signal": None if sent is None else end - sent,
        "sent": None if sent is None else sent - start,
        "duration": end - start,
        "status": status,
        "hung": hung,
        "commands": sum(1 for _, l in lines if is_command(l)),
        "after": [l for l in after if is_command(l)],
        "after_exit": eof is not None and sent is not None and eof < sent,
        "stderr": (err[0] if err else b"").decode(errors="replace"),
    }


def describe_status(r):
    if r["hung"] and r["kind"] == "group":
        return "did not end within its usual time plus %d s" % (
            JOB_CONTROL_SLACK)
    if r["hung"]:
        return "did not end within %d s of the signal" % HANG_SECONDS
    if r["status"] < 0:
        return "killed by signal %d" % -r["status"]
    return "status %d" % r["status"]


def last_stderr_line(r):
    lines = r["stderr"].strip().splitlines()
    return lines[-1] if lines else "(nothing on stderr)"


def report_assembler_stops(results):
    interrupted, missing_message, late_exit, late_last, failed, other = (
        [] for _ in range(6))
    for r in results:
        if not r["hung"] and r["status"] == 128 + r["sig"]:
            interrupted.append(r)
            if "interrupted by signal %d" % r["sig"] not in r["stderr"]:
                missing_message.append(r)
        elif not r["hung"] and r["status"] == 0:
            if r["after"]:
                failed.append(r)
            elif r["after_exit"]:
                late_exit.append(r)
            else:
                late_last.append(r)
        else:
            other.append(r)

    def by_signal(rs):
        return "SIGINT %d, SIGQUIT %d" % (
            sum(1 for r in rs if r["sig"] == signal.SIGINT),
            sum(1 for r in rs if r["sig"] == signal.SIGQUIT))

    print("ended 128+N:              %d (%s)"
          % (len(interrupted), by_signal(interrupted)))
    # Lines read after the send may include the one command that was already
    # echoed and then ran; a second one would have started after the signal.
    spread = {}
    for r in interrupted:
        spread[len(r["after"])] = spread.get(len(r["after"]), 0) + 1
    print("  commands echoed after the signal: %s" % ", ".join(
        "%d in %d runs" % (n, spread[n]) for n in sorted(spread)))
    if missing_message:
        print("  without the 'interrupted by signal N' message: %d"
              % len(missing_message))
        for r in missing_message[:20]:
            print("    run %d: %s" % (r["index"], last_stderr_line(r)))
    print("ended 0, signal after the last command: %d" % len(late_last))
    print("ended 0, signal after exit:             %d" % len(late_exit))
    print("other status:             %d" % len(other))
    for r in other[:50]:
        print("  run %d: %s sent at %.4f s, %d commands echoed, %s: %s"
              % (r["index"], signal.Signals(r["sig"]).name, r["sent"],
                 r["commands"], describe_status(r), last_stderr_line(r)))
    if len(other) > 50:
        print("  ... and %d more" % (len(other) - 50))
    print("FAILED (a command echoed after the signal, then status 0): %d"
          % len(failed))
    for r in failed[:20]:
        print("  run %d: %s sent at %.4f s, %d commands echoed after it, "
              "the first: %s" % (r["index"], signal.Signals(r["sig"]).name,
                                 r["sent"], len(r["after"]), r["after"][0]))
    if len(failed) > 20:
        print("  ... and %d more" % (len(failed) - 20))
    return failed


def launcher_fault(r):
    """Why a thread-signalled launcher run failed, or None."""
    if r["hung"]:
        return describe_status(r)
    if r["status"] != 128 + r["sig"]:
        return describe_status(r)
    err = r["stderr"]
    if "before the first command" in err and r["tool_ran"]:
        return "the tool ran after a stop that came before it"
    if r["tool_left"]:
        return "the tool was left running"
    if r["done_text"] and not r["tool_ran"]:
        return "the done text for a tool that never ran"
    if r["after_signal"] > STOP_SECONDS:
        return "ended %.2f s after the signal" % r["after_signal"]
    return None


def report_launcher_stops(results):
    unsent, early, after_end, failed, where = [], [], [], [], {}
    for r in results:
        if r["sent"] is None:
            unsent.append(r)
            continue
        if not r["hung"] and r["status"] < 0 and not r["printed"]:
            early.append(r)  # before the handlers
            continue
        if not r["hung"] and r["status"] == 0 and r["after_exit"]:
            after_end.append(r)
            continue
        fault = launcher_fault(r)
        if fault:
            failed.append((r, fault))
            continue
        for place in ("while running", "after running",
                      "before the first command"):
            if place in r["stderr"]:
                where[place] = where.get(place, 0) + 1
    passed = len(results) - len(unsent) - len(early) - len(after_end)
    print("ended 128+N as they should: %d (%s)" % (
        passed - len(failed), ", ".join(
            "%s %d" % (k, where[k]) for k in sorted(where))))
    slowest = max((r["after_signal"] for r in results
                   if r["after_signal"] is not None and not r["hung"]),
                  default=0)
    print("  slowest end after the signal: %.3f s" % slowest)
    threads = {}
    for r in results:
        if r["thread"]:
            threads[r["thread"]] = threads.get(r["thread"], 0) + 1
    print("  threads signalled: %s" % ", ".join(
        "%s: %d" % (k, threads[k]) for k in sorted(threads)))
    print("signal after the end:     %d" % len(after_end))
    print("before the handlers:      %d" % len(early))
    print("no thread left to signal: %d" % len(unsent))
    print("FAILED: %d" % len(failed))
    for r, fault in failed[:30]:
        print("  run %d: %s to thread %s at %.3f s: %s; %s"
              % (r["index"], signal.Signals(r["sig"]).name, r["thread"],
                 r["sent"], fault, last_stderr_line(r)))
    return failed


def report_job_control(results, typical):
    failed = [r for r in results if r["hung"] or r["status"] != 0]
    longest = max(r["duration"] for r in results)
    print("Ctrl-Z and fg at 0-%.3f s; longest run %.3f s (limit %.3f s)"
          % (typical, longest, typical + JOB_CONTROL_SLACK))
    print("FAILED (hung, or not 0): %d" % len(failed))
    for r in failed[:30]:
        print("  run %d: stopped at %.3f s: %s; %s"
              % (r["index"], r["sent"] or 0, describe_status(r),
                 last_stderr_line(r)))
    return failed


def main():
    ap = argparse.ArgumentParser(
        description="Signal image_assembler or upload_launcher runs at "
                    "random moments.")
    ap.add_argument("build_dir")
    ap.add_argument("--program", choices=("assembler", "launcher"),
                    default="assembler")
    ap.add_argument("--job-control", action="store_true")
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    if args.runs < 1 or args.jobs < 1:
        ap.error("--runs and --jobs must be at least 1")

    build = os.path.abspath(args.build_dir)
    program = os.path.join(build, args.program,
                           "image_assembler" if args.program == "assembler"
                           else "upload_launcher")
    tools_bin = os.path.join(build, "sample", "bin")
    for path in (program, os.path.join(tools_bin, "pick"),
                 os.path.join(tools_bin, "pad")):
        if not os.access(path, os.X_OK):
            sys.exit("interrupt_stress: no executable %s (build the targets "
                     "image_assembler, upload_launcher, pick and pad first)"
                     % path)
    if shutil.which("arm-none-eabi-nm") is None:
        sys.exit("interrupt_stress: the ARM tools are not on PATH")
    threads = args.program == "launcher" and not args.job_control
    if threads and not os.path.isdir("/proc/self/task"):
        sys.exit("interrupt_stress: signals to threads need /proc")
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    began = time.monotonic()

    with tempfile.TemporaryDirectory(prefix="interrupt-stress.") as tmp:
        elf = os.path.join(tmp, "application.axf")
        subprocess.run([os.path.join(TOP, "sample", "firmware",
                                     "build-firmware"), elf], check=True)
        with multiprocessing.Pool(args.jobs, start_worker,
                                  (args.program, program, elf, tools_bin,
                                   tmp)) as pool:
            # Unsignalled runs under the same load as the signalled ones;
            # the first round only warms the packages and caches.
            plain = max(6, 2 * args.jobs)
            unsignalled = [(i, "pid", None, 0, 0, 0) for i in range(plain)]
            pool.map(one_run, unsignalled[:args.jobs])
            baseline = pool.map(one_run, unsignalled)
            for r in baseline:
                if r["status"] != 0:
                    sys.stderr.write("interrupt_stress: an unsignalled run "
                                     "ended with %s:\n%s" %
                                     (describe_status(r), r["stderr"]))
                    return 2
            typical = statistics.median(r["duration"] for r in baseline)
            commands = baseline[0]["commands"]

            if args.job_control:
                tasks = [(i, "group", signal.SIGTSTP, rng.uniform(0, typical),
                          typical + JOB_CONTROL_SLACK, 0)
                         for i in range(args.runs)]
            elif threads:
                cycle = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP,
                         signal.SIGQUIT)
                tasks = [(i, "thread", cycle[i % 4], rng.uniform(0, typical),
                          0, rng.random()) for i in range(args.runs)]
            else:
                tasks = [(i, "pid",
                          signal.SIGINT if i % 2 == 0 else signal.SIGQUIT,
                          rng.uniform(0, typical), 0, 0)
                         for i in range(args.runs)]
            results = sorted(pool.imap_unordered(one_run, tasks),
                             key=lambda r: r["index"])
    taken = time.monotonic() - began

    names = {}
    for r in results:
        name = signal.Signals(r["sig"]).name
        names[name] = names.get(name, 0) + 1
    print("%s runs:           %d (%s), %d at once, seed %d"
          % (args.program, len(results),
             ", ".join("%s %d" % (k, names[k]) for k in sorted(names)),
             args.jobs, seed))
    print("unsignalled run:          %smedian %.3f s of %d runs; "
          "signals sent at 0-%.3f s"
          % ("%d commands, " % commands if args.program == "assembler"
             else "", typical, plain, typical))
    if args.job_control:
        failed = report_job_control(results, typical)
    elif threads:
        failed = report_launcher_stops(results)
    else:
        failed = report_assembler_stops(results)
    print("time taken:               %.1f s" % taken)
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
