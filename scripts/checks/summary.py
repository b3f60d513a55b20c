#!/usr/bin/env python3
"""Adds up what the groups of the check stages wrote to FIT_CHECK_SUMMARY,
and prints each stage's last line, `STAGE: N passed, M failed, K skipped`,
naming the skipped rows.

usage: scripts/checks/summary.py SUMMARY_FILE STAGE GROUP_LIST
  GROUP_LIST: the stage's `--list` output; a group listed there that wrote
  no counts (CTest ended it, or it never started) is a failed row.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checks.harness import stage_line as counted_line  # noqa: E402


def stage_line(summary, stage, listed):
    passed = failed = 0
    skipped, seen = [], set()
    for line in summary:
        words = line.rstrip("\n").split(" ", 4)
        if words[0] != stage:
            continue
        if words[1] == "skipped":
            skipped.append(line.rstrip("\n").split(" ", 2)[2])
        elif len(words) == 5:
            passed += int(words[1])
            failed += int(words[2])
            seen.add(words[4])
    missing = [g for g in listed if g not in seen]
    failed += len(missing)
    return counted_line(stage, passed, failed, skipped), missing


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[-1])
    with open(sys.argv[1]) as f:
        summary = f.readlines()
    with open(sys.argv[3]) as f:
        listed = [line.split()[0] for line in f if line.strip()]
    line, missing = stage_line(summary, sys.argv[2], listed)
    for g in missing:
        print(f"{sys.argv[2]}: FAIL {g}: ended before its rows were counted")
    print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
