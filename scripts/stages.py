#!/usr/bin/env python3
"""Runs scripts/test's stages, each as `scripts/test --stage NAME` in a
process group of its own. The lanes run at once, the stages of a lane one
after the other. With one lane the output comes as it is written; with
more, each stage's goes to LOG_DIR/NAME.log, printed whole, in the stages'
order, as each ends. Then come the check stages' last lines (the file
RUN_DIR/stage-lines) and the stages that failed; the status is 1 if any.

A SIGINT, SIGTERM, SIGHUP or SIGQUIT is passed on to every stage's group,
and no stage starts after it; a group still there after the grace is
killed. The stop is said once, and this then ends as the signal would.

usage: scripts/stages.py RUN_DIR LOG_DIR LANE...
  LANE: stage names joined by commas, e.g. gcc asan release,windows
  RUN_DIR (the slots, the counts) is removed at the end.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time

TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test")
# As the programs' own: a stopped stage has this long to end.
GRACE_SECONDS = 5
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

# Reentrant: the stop handler runs in the main thread, which may hold it.
lock = threading.RLock()
running = {}  # stage name: its Popen, while it runs
groups = []  # every stage's process group, once started
ended = {}  # stage name: its status
changed = threading.Condition(lock)
stop_signal = None


def on_stop(signum, _frame):
    global stop_signal
    with lock:
        if stop_signal is None:
            stop_signal = signum
        started = list(groups)
    for group in started:
        try:
            os.killpg(group, signum)
        except ProcessLookupError:
            pass


# A group of its own, so that a stop reaches all of a stage's processes.
OWN_GROUP = ({"process_group": 0} if sys.version_info >= (3, 11)
             else {"preexec_fn": os.setpgrp})


def group_alive(group):
    """Whether a process of the group still runs. An orphan's zombie waits
    for whoever collects orphans, which may be slow to: on Linux, /proc
    tells it apart."""
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    if not os.path.isdir("/proc/self"):
        return True
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                # pid (comm) state ppid pgrp ...: comm may hold blanks.
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def lane(stages, log_dir):
    for name in stages:
        with lock:
            if stop_signal is not None:
                return
            # Without a log, the stage's output is this program's.
            log = log_dir and open(os.path.join(log_dir, name + ".log"), "wb")
            child = subprocess.Popen([TEST, "--stage", name], stdin=subprocess.DEVNULL,
                                     stdout=log,
                                     stderr=subprocess.STDOUT if log else None, **OWN_GROUP)
            if log:
                log.close()
            running[name] = child
            groups.append(child.pid)
        status = child.wait()
        with changed:
            del running[name]
            ended[name] = status
            changed.notify_all()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.split("\n\n")[-1])
    run_dir, log_dir = sys.argv[1], sys.argv[2]
    lanes = [lane_names.split(",") for lane_names in sys.argv[3:]]
    order = [name for names in lanes for name in names]
    if len(lanes) == 1:
        log_dir = None
    else:
        os.makedirs(log_dir, exist_ok=True)
    for signum in STOPS:
        signal.signal(signum, on_stop)
    threads = [threading.Thread(target=lane, args=(names, log_dir), daemon=True)
               for names in lanes]
    for thread in threads:
        thread.start()
    shown = 0
    deadline = None
    while True:
        with changed:
            changed.wait(0.2)
            statuses = dict(ended)
            stopped = stop_signal
            left = list(running.values())
        # After a stop, the logs of the stages it ended are left unread.
        while stopped is None and shown < len(order) and order[shown] in statuses:
            if log_dir is not None:
                with open(os.path.join(log_dir, order[shown] + ".log"), "rb") as log:
                    sys.stdout.buffer.write(log.read())
                sys.stdout.flush()
            shown += 1
        if stopped is None and shown == len(order):
            break
        if stopped is not None:
            # Done when no group has a process left, the stages' own
            # children among them.
            with lock:
                alive = [g for g in groups if group_alive(g)]
            if not left and not alive and not any(t.is_alive() for t in threads):
                break
            if deadline is None:
                deadline = time.monotonic() + GRACE_SECONDS
            elif time.monotonic() > deadline:
                for g in alive:
                    try:
                        os.killpg(g, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
    with open(os.path.join(run_dir, "stage-lines")) as f:
        # In the stages' order, whichever ended first.
        stage_lines = "".join(sorted(
            f.readlines(), key=lambda line: order.index(line.split(":")[0])
            if line.split(":")[0] in order else len(order)))
    shutil.rmtree(run_dir, ignore_errors=True)
    if stop_signal is not None:
        where = f"; the stages' logs are in {log_dir}" if log_dir else ""
        print(f"test: stopped by {signal.Signals(stop_signal).name}{where}", file=sys.stderr)
        sys.stderr.flush()
        signal.signal(stop_signal, signal.SIG_DFL)
        os.kill(os.getpid(), stop_signal)
    failed = [name for name in order if ended[name] != 0]
    if failed:
        print(f"\nfailed: {' '.join(failed)}")
    else:
        print(f"\nall stages passed: {' '.join(order)}")
    print(stage_lines, end="", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
