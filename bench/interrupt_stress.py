#!/usr/bin/env python3
"""Sends SIGINT and SIGQUIT at random moments of image_assembler runs whose
stdin is not a terminal (/dev/null), and checks that no interrupt is lost:
a run that echoed a command after the signal was sent must not end 0.

usage: bench/interrupt_stress.py BUILD_DIR [--runs N] [--jobs J] [--seed S]

  BUILD_DIR  a build holding assembler/image_assembler and sample/bin/pick
             and pad, e.g. made with
               cmake -S . -B BUILD_DIR -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
               cmake --build BUILD_DIR --target image_assembler pick pad vexmor_image_tool
  --runs N   signalled runs (default 1000)
  --jobs J   runs at once, each worker in a package of its own (default: cores)
  --seed S   seed of the random moments, to replay a run of this script

The ARM tools are taken from PATH. A few unsignalled runs first give the
typical duration of a run; each signal is then sent at a uniformly random
moment within it, SIGINT and SIGQUIT in turn, to the program's pid alone.
Standard output is read in a thread as it comes, each read timestamped, so a
line counts as echoed after the signal only if its read completed after
kill() returned. A signal in the first milliseconds can come before the
program has installed its handlers and kill it; such runs show under "other
status" with nothing echoed, and do not fail. The last line is
"N passed, M failed"; the exit status is 1 when a run failed, 2 when the
set-up failed. 1,000 runs take under a minute on 2 cores, up to about 1.5
minutes when interrupts are lost (every run then goes to its end).
"""
import argparse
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
CHECK_LIST = os.path.join(TOP, "sample", "symbol_check_list")
# A run that has not ended this long after its signal is stuck.
HANG_SECONDS = 30
# Lines on stdout that report rather than run something.
REPORT_PREFIXES = ("sram ", "xip ", "psram ")

# Set in each worker process by start_worker.
worker = {}


def is_command(line):
    return line != CHECK_LIST and not line.startswith(REPORT_PREFIXES)


def start_worker(assembler, elf, tools_bin, tmp):
    # A SIGQUIT that lands before the handlers are installed must not leave
    # a core file in the package.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    package = tempfile.mkdtemp(prefix="package-", dir=tmp)
    subprocess.run([os.path.join(TOP, "sample", "make-package"), package,
                    tools_bin], check=True)
    worker["argv"] = [assembler, package, elf, "", CHECK_LIST]
    worker["cwd"] = tmp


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


def one_run(task):
    """Runs the assembler once; signals it DELAY s after the start if SIG."""
    index, sig, delay = task
    chunks, err = [], []
    start = time.monotonic()
    child = subprocess.Popen(worker["argv"], cwd=worker["cwd"], bufsize=0,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    readers = [threading.Thread(target=read_timed,
                                args=(child.stdout.fileno(), chunks)),
               threading.Thread(target=lambda: err.append(child.stderr.read()))]
    for r in readers:
        r.daemon = True
        r.start()
    sent = None
    if sig is not None:
        pause = start + delay - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        # Not yet waited for, so the pid is still this child's even if it
        # has ended.
        os.kill(child.pid, sig)
        sent = time.monotonic()
    hung = False
    try:
        status = child.wait(timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        hung = True
        child.kill()
        status = child.wait()
    end = time.monotonic()
    for r in readers:
        r.join(timeout=5)
    lines = timed_lines(list(chunks))
    eof = chunks[-1][0] if chunks and chunks[-1][1] == b"" else None
    after = [l for t, l in lines if sent is not None and t > sent]
    return {
        "index": index,
        "sig": sig,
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
    if r["hung"]:
        return "did not end within %d s of the signal" % HANG_SECONDS
    if r["status"] < 0:
        return "killed by signal %d" % -r["status"]
    return "status %d" % r["status"]


def last_stderr_line(r):
    lines = r["stderr"].strip().splitlines()
    return lines[-1] if lines else "(nothing on stderr)"


def main():
    ap = argparse.ArgumentParser(
        description="Interrupt image_assembler runs at random moments.")
    ap.add_argument("build_dir")
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    if args.runs < 1 or args.jobs < 1:
        ap.error("--runs and --jobs must be at least 1")

    build = os.path.abspath(args.build_dir)
    assembler = os.path.join(build, "assembler", "image_assembler")
    tools_bin = os.path.join(build, "sample", "bin")
    for path in (assembler, os.path.join(tools_bin, "pick"),
                 os.path.join(tools_bin, "pad"),
                 os.path.join(tools_bin, "vexmor_image_tool")):
        if not os.access(path, os.X_OK):
            sys.exit("interrupt_stress: no executable %s (build the targets "
                     "image_assembler, pick, pad and vexmor_image_tool first)" % path)
    if shutil.which("arm-none-eabi-nm") is None:
        sys.exit("interrupt_stress: the ARM tools are not on PATH")
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    began = time.monotonic()

    with tempfile.TemporaryDirectory(prefix="interrupt-stress.") as tmp:
        elf = os.path.join(tmp, "application.axf")
        subprocess.run([os.path.join(TOP, "sample", "firmware",
                                     "build-firmware"), elf], check=True)
        with multiprocessing.Pool(args.jobs, start_worker,
                                  (assembler, elf, tools_bin, tmp)) as pool:
            # Unsignalled runs under the same load as the signalled ones;
            # the first round only warms the packages and caches.
            plain = max(6, 2 * args.jobs)
            pool.map(one_run, [(i, None, 0) for i in range(args.jobs)])
            baseline = pool.map(one_run, [(i, None, 0) for i in range(plain)])
            for r in baseline:
                if r["status"] != 0:
                    sys.stderr.write("interrupt_stress: an unsignalled run "
                                     "ended with %s:\n%s" %
                                     (describe_status(r), r["stderr"]))
                    return 2
            typical = statistics.median(r["duration"] for r in baseline)
            commands = baseline[0]["commands"]

            tasks = [(i, signal.SIGINT if i % 2 == 0 else signal.SIGQUIT,
                      rng.uniform(0, typical)) for i in range(args.runs)]
            results = sorted(pool.imap_unordered(one_run, tasks),
                             key=lambda r: r["index"])
    taken = time.monotonic() - began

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

    print("runs:                     %d (%s), %d at once, seed %d"
          % (len(results), by_signal(results), args.jobs, seed))
    print("unsignalled run:          %d commands, median %.3f s of %d runs; "
          "signals sent at 0-%.3f s" % (commands, typical, plain, typical))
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
    print("time taken:               %.1f s" % taken)
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
