#!/usr/bin/env python3
"""Times a whole image_assembler run on a firmware with many symbols, side by
side with a plain sh script that echoes and runs the same command lines in
the same package. Runs alternate; the medians and their ratio are reported.

usage: bench/assembler_run.py [--build DIR] [--runs N] [--symbols N] [--limit R]
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build", "bench"))
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--symbols", type=int, default=200000)
    ap.add_argument("--limit", type=float, default=1.05)
    args = ap.parse_args()

    run([os.path.join(TOP, "scripts", "setup")])
    run(["cmake", "-S", TOP, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
         "-DBUILD_TESTING=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", args.build, "-j", "4"], stdout=subprocess.DEVNULL)
    assembler = os.path.join(args.build, "assembler", "image_assembler")

    with tempfile.TemporaryDirectory() as tmp:
        elf = os.path.join(tmp, "firmware", "application.axf")
        os.makedirs(os.path.dirname(elf))
        run([os.path.join(TOP, "sample", "firmware", "build-firmware"), elf,
             "--extra-symbols", str(args.symbols)])
        package = os.path.join(tmp, "package")
        run([os.path.join(TOP, "sample", "make-package"), package,
             os.path.join(args.build, "sample", "bin")])
        check_list = os.path.join(TOP, "sample", "symbol_check_list")
        argv = [assembler, package, elf, "", check_list]

        # The command lines of one real run make the plain script.
        first = subprocess.run(argv, capture_output=True, text=True, cwd=tmp)
        if first.returncode != 0:
            sys.exit("bench: image_assembler failed:\n" + first.stderr)
        lines = first.stdout.splitlines()
        skip = {check_list}
        commands = [l for l in lines if l not in skip
                    and not l.startswith(("sram  ", "xip ", "psram "))]
        script = os.path.join(tmp, "plain.sh")
        with open(script, "w") as f:
            f.write("cd %s || exit 1\n" % shlex.quote(package))
            for c in commands:
                f.write("printf '%%s\\n' %s\n%s\n" % (shlex.quote(c), c))
        plain = ["/bin/sh", script]

        with open(os.path.join(package, "application.map")) as m:
            map_lines = sum(1 for _ in m)

        times = {"image_assembler": [], "plain sh": []}
        cpu = {"image_assembler": [], "plain sh": []}
        pair = [("image_assembler", argv), ("plain sh", plain)]
        for name, cmd in pair:  # warm the caches once for both
            subprocess.run(cmd, cwd=tmp, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        for round_ in range(args.runs):
            # Every other round the other goes first, so neither always
            # finds the files and caches the way the other left them.
            for name, cmd in (pair if round_ % 2 == 0 else pair[::-1]):
                start = time.perf_counter()
                child = subprocess.Popen(cmd, cwd=tmp, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                # wait4 gives the child's CPU time with all it waited for.
                _, _, usage = os.wait4(child.pid, 0)
                times[name].append(time.perf_counter() - start)
                cpu[name].append(usage.ru_utime + usage.ru_stime)

    a = statistics.median(times["image_assembler"])
    p = statistics.median(times["plain sh"])
    ratio = a / p
    print("map lines:               %d" % map_lines)
    print("commands per run:        %d" % len(commands))
    print("runs each:               %d" % args.runs)
    print("image_assembler median:  %.3f s" % a)
    print("plain sh median:         %.3f s" % p)
    paired = statistics.median(x / y for x, y in zip(times["image_assembler"],
                                                     times["plain sh"]))
    ca = statistics.median(cpu["image_assembler"])
    cp = statistics.median(cpu["plain sh"])
    print("CPU time medians:        %.3f s / %.3f s, ratio %.3f" % (ca, cp, ca / cp))
    print("median of paired ratios: %.3f" % paired)
    print("ratio:                   %.3f (limit %.2f) %s"
          % (ratio, args.limit, "PASS" if ratio <= args.limit else "FAIL"))
    return 0 if ratio <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
